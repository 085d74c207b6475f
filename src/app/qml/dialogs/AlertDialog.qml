import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vorlune
import "../widgets"

// A notice with an optional picture and one button.
AnswerablePopup {
    id: dialog
    objectName: "alertDialog"
    anchors.centerIn: parent
    width: Math.min(parent.width - 80, 300)
    padding: 24
    confirmChoice: 0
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
        RaisedButton {
            Layout.fillWidth: true
            text: dialog.options[0]
            highlighted: true
            Material.accent: Constants.kGrayColor // white text stays readable
            onClicked: dialog.answer(0)
        }
    }
}
