import QtQuick
import QtQuick.Controls
import Vorlune

// The window's own minimise and close buttons where the system draws no title bar.
Row {
    id: buttons
    property color color: "white"
    visible: AppWindow.ownWindowButtons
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
        iconName: "remove"
        Accessible.name: "最小化"
        ToolTip.text: Accessible.name
        ToolTip.visible: hovered
        ToolTip.delay: 800
        onClicked: AppWindow.minimize()
    }
    WindowButton {
        iconName: "close"
        hoverColor: "#CCE81123"
        Accessible.name: "关闭"
        ToolTip.text: Accessible.name
        ToolTip.visible: hovered
        ToolTip.delay: 800
        onClicked: AppWindow.close()
    }
}
