import QtQuick
import QtQuick.Controls
import Vorlune

// The desktop settings, and the window's own minimise and close buttons where the system draws
// no title bar.
Row {
    id: buttons
    property color color: "white"
    spacing: 0

    component WindowButton: ToolButton {
        id: control
        property string iconName
        property color hoverColor: "#33FFFFFF"
        implicitWidth: 36
        implicitHeight: 28
        padding: 0
        focusPolicy: Qt.NoFocus
        contentItem: Icon { name: control.iconName; size: 18; color: buttons.color; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
        background: Rectangle { color: control.hovered ? control.hoverColor : "transparent" }
    }

    WindowButton {
        iconName: "settings"
        Accessible.name: "设置"
        ToolTip.text: Accessible.name
        ToolTip.visible: hovered
        ToolTip.delay: 800
        // compiled when first opened, on top of every screen
        onClicked: Qt.createComponent("SettingsSheet.qml").createObject(Overlay.overlay).open()
    }
    WindowButton {
        visible: AppWindow.ownWindowButtons
        iconName: "remove"
        Accessible.name: "最小化"
        ToolTip.text: Accessible.name
        ToolTip.visible: hovered
        ToolTip.delay: 800
        onClicked: AppWindow.minimize()
    }
    WindowButton {
        visible: AppWindow.ownWindowButtons
        iconName: "close"
        hoverColor: "#CCE81123"
        Accessible.name: "关闭"
        ToolTip.text: Accessible.name
        ToolTip.visible: hovered
        ToolTip.delay: 800
        onClicked: AppWindow.close()
    }
}
