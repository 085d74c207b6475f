import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vorlune

// Opens the dialogs the logic asks for, above every screen, and reports the answer.
// A click on the dimmed area outside counts as dismissing (-1).
Item {
    id: host
    // The dialog on top, if any.
    property Popup current: null

    Connections {
        target: DialogService
        function onRequested(id, kind, title, message, image, options) {
            const component = kind === DialogService.Confirm ? confirmDialog
                            : kind === DialogService.Alert ? alertDialog : actionSheet
            const popup = component.createObject(host, { dialogId: id, title: title, message: message,
                                                         image: image, options: options })
            host.current = popup
            popup.open()
        }
    }

    component Answerable: Popup {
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
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
        onClosed: {
            if (host.current === popup)
                host.current = null
            if (!answered)
                DialogService.respond(dialogId, -1)
            destroy()
        }
        Connections {
            target: DialogService
            function onClosed(id) { if (id === popup.dialogId) { popup.answered = true; popup.close() } }
        }
    }

    Component {
        id: confirmDialog
        Answerable {
            id: dialog
            objectName: "confirmDialog"
            anchors.centerIn: parent
            width: Math.min(host.width - 80, 320)
            padding: 24
            contentItem: ColumnLayout {
                spacing: 16
                Label {
                    text: dialog.title
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    font.weight: Font.Medium
                }
                Label {
                    Layout.fillWidth: true
                    text: dialog.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 16
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: 8
                    Button { text: dialog.options[0]; flat: true; onClicked: dialog.answer(0) }
                    Button { text: dialog.options[1]; flat: true; onClicked: dialog.answer(1) }
                }
            }
        }
    }

    Component {
        id: alertDialog
        Answerable {
            id: dialog
            objectName: "alertDialog"
            anchors.centerIn: parent
            width: Math.min(host.width - 80, 300)
            padding: 24
            contentItem: ColumnLayout {
                spacing: 16
                Image {
                    Layout.alignment: Qt.AlignHCenter
                    source: dialog.image.length > 0 ? Constants.assetUrl(dialog.image) : ""
                    visible: dialog.image.length > 0
                    sourceSize.width: 72
                    fillMode: Image.PreserveAspectFit
                    Accessible.ignored: true
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: dialog.title
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.weight: Font.Medium
                }
                Button {
                    Layout.fillWidth: true
                    text: dialog.options[0]
                    highlighted: true
                    Material.accent: Constants.kGrayColor // white text stays readable
                    onClicked: dialog.answer(0)
                }
            }
        }
    }

    Component {
        id: actionSheet
        Answerable {
            id: sheet
            objectName: "actionSheet"
            x: 0
            y: host.height - height
            width: host.width
            padding: 0
            enter: Transition { NumberAnimation { property: "y"; from: host.height; to: host.height - sheet.height; duration: 200; easing.type: Easing.OutCubic } }
            exit: Transition { NumberAnimation { property: "y"; to: host.height; duration: 150 } }
            background: Rectangle { color: "#F2F2F2"; radius: 12 }
            contentItem: ColumnLayout {
                spacing: 0
                Label {
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    Layout.bottomMargin: 12
                    horizontalAlignment: Text.AlignHCenter
                    text: sheet.title
                    textFormat: Text.PlainText
                    color: "#8A8A8A"
                    font.pixelSize: 14
                }
                Repeater {
                    model: sheet.options
                    ItemDelegate {
                        required property string modelData
                        required property int index
                        Layout.fillWidth: true
                        text: modelData
                        font.pixelSize: 18
                        contentItem: Label {
                            text: parent.text
                            textFormat: Text.PlainText
                            font: parent.font
                            horizontalAlignment: Text.AlignHCenter
                            color: "#007AFF"
                        }
                        background: Rectangle { color: parent.down ? "#E0E0E0" : "white" }
                        onClicked: sheet.answer(index)
                    }
                }
                ItemDelegate {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    text: "取消"
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    contentItem: Label {
                        text: parent.text
                        font: parent.font
                        horizontalAlignment: Text.AlignHCenter
                        color: "#007AFF"
                    }
                    background: Rectangle { color: parent.down ? "#E0E0E0" : "white" }
                    onClicked: sheet.answer(-1)
                }
            }
        }
    }
}
