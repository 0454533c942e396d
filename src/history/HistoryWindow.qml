import QtQuick
import QtQuick.Window
import Glimra

// "Recent Captures": every capture with its link, newest first. Escape or Ctrl+W closes it; a
// second request raises the open one.
Window {
    id: window
    objectName: "history"
    title: "Recent Captures"
    minimumWidth: 600
    minimumHeight: 420
    width: 760
    height: 560
    color: Theme.background

    HistoryView {
        id: view
        objectName: "historyView"
        anchors.fill: parent
        focus: true
        viewModel: App.newHistoryViewModel(view)
        // Reaches here from any control that leaves Escape alone (an open list or the question
        // before a Delete takes it first).
        Keys.onEscapePressed: window.close()
    }

    Shortcut {
        sequence: "Ctrl+W"
        onActivated: window.close()
    }

    onActiveChanged: if (active) view.viewModel.recheckFiles()

    property bool painted: false
    onFrameSwapped: {
        if (!painted && view.rows > 0) {
            painted = true
            view.viewModel.notePainted(view.rows)
        }
    }
}
