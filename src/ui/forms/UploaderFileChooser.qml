import QtQuick
import QtQuick.Dialogs

// The desktop's file chooser for custom-uploader files, in a file of its own so that the dialogs
// module is loaded only when a user opens it.
FileDialog {
    property bool saving: false

    title: saving ? "Export Custom Uploader" : "Import Custom Uploader"
    fileMode: saving ? FileDialog.SaveFile : FileDialog.OpenFile
    defaultSuffix: "sxcu"
    nameFilters: saving ? ["Custom uploaders (*.sxcu)"] : ["Custom uploaders (*.sxcu)", "All files (*)"]
}
