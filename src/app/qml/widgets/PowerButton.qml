import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vorlune

// The power button: a ring around a disc with the power symbol. Connects or disconnects.
AbstractButton {
    id: control
    required property MyHomePageState homeState
    readonly property bool connected: homeState.isConnected
    readonly property int ringWidth: 10
    readonly property int discSize: 40 + 2 * 25

    implicitWidth: discSize + 2 * ringWidth
    implicitHeight: implicitWidth
    Accessible.name: VpnConnection.fetching ? "取消连接" : VpnConnection.reconnecting ? "断开（正在重新连接）"
                   : connected ? "断开" : "连接"
    onClicked: homeState.pressBtn()

    background: Rectangle {
        radius: width / 2
        color: control.connected ? "#20000000" : "#FF606060"

        Rectangle {
            id: disc
            anchors.centerIn: parent
            width: control.discSize
            height: width
            radius: width / 2
            color: control.connected ? Constants.kGrayColor : "#FF9E9E9E"
            Behavior on color { ColorAnimation { duration: 200 } }

            Highlight {
                anchors.fill: parent
                clipRadius: width / 2
                pressed: control.pressed
                active: control.down || control.visualFocus
                color: Qt.rgba(Constants.kYellowColor.r, Constants.kYellowColor.g, Constants.kYellowColor.b, 0.5)
            }
        }
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: "power_settings_new"
            size: 40
            color: "white"
        }
    }
}
