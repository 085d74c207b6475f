import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vorlune
import "../widgets"

// An address the system could not open: shown to select, with a button that copies it (the
// first option closes, the second copies and closes).
AnswerablePopup {
    id: dialog
    objectName: "linkDialog"
    anchors.centerIn: parent
    width: Math.min(parent.width - 60, 360)
    padding: 24
    cancelChoice: 0
    confirmChoice: 1
    function confirm() {
        address.selectAll()
        address.copy()
        answer(1)
    }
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
            text: "请复制下面的链接，在浏览器中打开："
            wrapMode: Text.Wrap
            font.pixelSize: 15
        }
        TextEdit {
            id: address
            objectName: "linkAddress"
            Layout.fillWidth: true
            text: dialog.message
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            persistentSelection: true
            wrapMode: TextEdit.WrapAnywhere
            font.pixelSize: 14
            color: Material.foreground
            selectionColor: Constants.kYellowColor
            selectedTextColor: "black"
            Accessible.name: text
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            RaisedButton { text: dialog.options[0]; flat: true; onClicked: dialog.answer(0) }
            RaisedButton { text: dialog.options[1]; flat: true; onClicked: dialog.confirm() }
        }
    }
}
