import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vorlune

// The top bar of the home screen: the logo, the website and the logout buttons.
RowLayout {
    id: bar
    property bool isConnected: false
    readonly property color buttonFill: isConnected ? "#66000000" : Constants.kDarkSurfaceColor
    spacing: 0

    LogoBarState { id: actions }

    component Spacer: Item { Layout.fillWidth: true; Layout.preferredWidth: 1 }

    Spacer {}
    Label {
        text: "VorluneVPN"
        font.pixelSize: 25
        font.weight: Font.Black
        color: bar.isConnected ? Constants.kGrayColor : "white"
    }
    Spacer {}
    Spacer {}
    Item { implicitWidth: 20 }
    Spacer {}
    Spacer {}
    PillButton {
        text: " 首页"
        iconName: "card_membership"
        fill: bar.buttonFill
        onClicked: actions.openWebsite()
    }
    Spacer {}
    Spacer {}
    PillButton {
        text: "退出"
        iconName: "logout"
        fill: bar.buttonFill
        onClicked: actions.logout()
    }
    Spacer {}
}
