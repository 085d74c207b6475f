import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vorlune
import "../widgets"

// A question with two answers (the first cancels, the second confirms).
AnswerablePopup {
    id: dialog
    objectName: "confirmDialog"
    anchors.centerIn: parent
    width: Math.min(parent.width - 80, 320)
    padding: 24
    cancelChoice: 0
    confirmChoice: 1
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
            RaisedButton { text: dialog.options[0]; flat: true; onClicked: dialog.answer(0) }
            RaisedButton { text: dialog.options[1]; flat: true; onClicked: dialog.answer(1) }
        }
    }
}
