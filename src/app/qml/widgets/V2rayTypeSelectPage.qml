import QtQuick
import QtQuick.Controls
import Vorlune

// The proxy-mode selector above the power button.
AbstractButton {
    id: control
    property bool isConnected: false
    property int v2rayType: 1
    signal tap()
    readonly property color tint: isConnected ? Constants.kGrayColor : Constants.kYellowColor

    text: v2rayType === 1 ? "智能代理" : "全局代理"
    leftPadding: 8
    rightPadding: 8
    topPadding: 6
    bottomPadding: 6
    onClicked: tap()

    // The row stays centred however wide the caller makes the button (its press area).
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            objectName: "modeRow"
            anchors.centerIn: parent
            Icon { name: "vpn_lock"; size: 20; color: control.tint; anchors.verticalCenter: parent.verticalCenter }
            Item { width: 5; height: 1 }
            Label {
                text: control.text
                color: control.tint
                font.pixelSize: 15
                anchors.verticalCenter: parent.verticalCenter
            }
            Icon { name: "chevron_right"; size: 25; color: control.tint; anchors.verticalCenter: parent.verticalCenter }
        }
    }
    background: Rectangle {
        radius: 4
        color: control.down ? "#22000000" : control.hovered ? "#11000000" : "transparent"
    }
    hoverEnabled: true
}
