import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vorlune
import "../widgets"

// A dialog that reports exactly one answer to the dialog service: the option chosen, or -1 when
// it is dismissed. It destroys itself once closed.
// It takes the keyboard while open: Tab stays inside, Esc gives its cancel answer, Enter its
// confirm answer (where it has one), and no key reaches the screen behind it.
Popup {
    id: popup
    property int dialogId
    property string title
    property string message
    property string image
    property var options: []
    property bool answered: false
    property int cancelChoice: -1
    property int confirmChoice: kNoChoice
    readonly property int kNoChoice: -2
    function answer(choice) {
        answered = true
        close()
        DialogService.respond(dialogId, choice)
    }
    // What Enter does; a dialog may do more before it answers.
    function confirm() {
        answer(confirmChoice)
    }
    modal: true
    dim: true
    // The style's card draws its depth through an effect layer, which the software renderer
    // cannot draw: the card would vanish and leave its text on the dimmed window.
    background: Card { depth: 4; radius: 2; color: popup.Material.dialogColor }
    focus: true
    closePolicy: Popup.CloseOnPressOutside
    // (a dialog under another one is blocked from these until it is on top again)
    readonly property list<QtObject> keys: [
        Shortcut { sequence: "Esc"; onActivated: popup.answer(popup.cancelChoice) },
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: popup.confirmChoice !== popup.kNoChoice
            onActivated: popup.confirm()
        }
    ]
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
