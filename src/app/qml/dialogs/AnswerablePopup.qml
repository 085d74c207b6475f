import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vorlune
import "../widgets"

// A dialog that reports exactly one answer to the dialog service: the option chosen, or -1 when
// it is dismissed. It destroys itself once closed.
Popup {
    id: popup
    property int dialogId
    property string title
    property string message
    property string image
    property var options: []
    property bool answered: false
    function answer(choice) {
        answered = true
        close()
        DialogService.respond(dialogId, choice)
    }
    modal: true
    dim: true
    // The style's card draws its depth through an effect layer, which the software renderer
    // cannot draw: the card would vanish and leave its text on the dimmed window.
    background: Card { depth: 4; radius: 2; color: popup.Material.dialogColor }
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    onClosed: {
        if (!answered)
            DialogService.respond(dialogId, -1)
        destroy()
    }
    Connections {
        target: DialogService
        function onClosed(id) { if (id === popup.dialogId) { popup.answered = true; popup.close() } }
    }
}
