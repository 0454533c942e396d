import QtQuick
import QtQuick.Dialogs

// The desktop's folder chooser, in a file of its own so that the dialogs module is loaded only
// when a user opens it, not with every window that shows a folder.
FolderDialog {
    title: "Choose Folder"
    // Folders only, one at a time, and no new folder from here.
    options: FolderDialog.ReadOnly
}
