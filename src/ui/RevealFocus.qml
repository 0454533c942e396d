import QtQuick

// Scrolls a page taller than its window so that the control the keyboard moves to comes into view,
// as pointer users see what they click.
QtObject {
    id: reveal

    required property Flickable flickable
    // Whose focus is followed.
    property QtObject window

    readonly property Connections follower: Connections {
        target: reveal.window
        function onActiveFocusItemChanged() {
            reveal.show(reveal.window.activeFocusItem)
        }
    }

    function show(item) {
        const content = reveal.flickable ? reveal.flickable.contentItem : null
        if (!item || !content)
            return
        let ancestor = item
        while (ancestor && ancestor !== content)
            ancestor = ancestor.parent
        if (!ancestor)
            return
        const margin = 12
        const top = item.mapToItem(content, 0, 0).y - margin
        const bottom = top + item.height + 2 * margin
        const flickable = reveal.flickable
        if (top < flickable.contentY)
            flickable.contentY = Math.max(0, top)
        else if (bottom > flickable.contentY + flickable.height)
            flickable.contentY = Math.max(0, Math.min(flickable.contentHeight - flickable.height,
                                                      bottom - flickable.height))
    }
}
