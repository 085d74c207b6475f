import QtQuick
import QtQuick.Templates as T
import Vorlune

// Opens the dialogs the logic asks for, above every screen, and reports the answer.
// A click on the dimmed area outside counts as dismissing (-1).
Item {
    id: host
    // The dialog on top, if any.
    property T.Popup current: null

    // Each kind of dialog is compiled when first asked for, not with the window.
    function urlOf(kind) {
        return Qt.resolvedUrl(kind === DialogService.Confirm ? "dialogs/ConfirmDialog.qml"
                            : kind === DialogService.Alert ? "dialogs/AlertDialog.qml"
                            : kind === DialogService.Link ? "dialogs/LinkDialog.qml"
                            : "dialogs/ActionSheet.qml")
    }

    Connections {
        target: DialogService
        function onRequested(id, kind, title, message, image, options) {
            const popup = Qt.createComponent(host.urlOf(kind)).createObject(host, {
                dialogId: id, title: title, message: message, image: image, options: options })
            // (the host may be going away with the window when its last dialog closes)
            popup.closed.connect(() => { if (host && host.current === popup) host.current = null })
            host.current = popup
            popup.open()
        }
    }
}
