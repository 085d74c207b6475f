import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vorlune

// A list of choices sliding up from the bottom, with "取消" below it.
AnswerablePopup {
    id: sheet
    objectName: "actionSheet"
    x: 0
    y: parent.height - height
    width: parent.width
    padding: 0
    enter: Transition { NumberAnimation { property: "y"; from: sheet.parent.height; to: sheet.parent.height - sheet.height; duration: 200; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { property: "y"; to: sheet.parent.height; duration: 150 } }
    background: Rectangle { color: "#F2F2F2"; radius: 12 }

    // A row of the sheet: its text centred in blue on white, grey while pressed.
    component Choice: ItemDelegate {
        Layout.fillWidth: true
        font.pixelSize: 18
        contentItem: Label {
            text: parent.text
            textFormat: Text.PlainText // an option may come from the service
            font: parent.font
            horizontalAlignment: Text.AlignHCenter
            color: "#007AFF"
        }
        background: Rectangle { color: parent.down ? "#E0E0E0" : "white" }
    }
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
            Choice {
                required property string modelData
                required property int index
                text: modelData
                onClicked: sheet.answer(index)
            }
        }
        Choice {
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            text: "取消"
            font.weight: Font.DemiBold
            onClicked: sheet.answer(-1)
        }
    }
}
