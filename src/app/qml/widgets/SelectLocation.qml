import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vorlune

// The location selector: a wide yellow bar that opens the line list page.
AbstractButton {
    id: control
    objectName: "selectLocation"
    text: " 查看所有加速节点"
    Accessible.name: "查看所有加速节点"
    implicitHeight: 56
    leftPadding: 18
    rightPadding: 14
    hoverEnabled: true

    background: Rectangle {
        radius: 12
        color: control.down ? Qt.darker(Constants.kYellowColor, 1.12)
             : control.hovered ? Qt.lighter(Constants.kYellowColor, 1.06)
             : Constants.kYellowColor
    }

    contentItem: RowLayout {
        spacing: 6
        Icon { name: "cloud_upload"; color: Constants.kGrayColor }
        Label {
            text: control.text
            textFormat: Text.PlainText
            color: Constants.kGrayColor
            font.pixelSize: 16
            font.bold: true
            Accessible.ignored: true // the bar itself carries the name
        }
        Item { Layout.fillWidth: true }
        Icon { name: "chevron_right"; color: Constants.kGrayColor }
    }

    onClicked: Navigator.push("/serverList")
}
