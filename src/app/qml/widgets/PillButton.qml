import QtQuick
import QtQuick.Controls

// A rounded button with an icon and a text; the press wash stays inside the rounded shape.
AbstractButton {
    id: control
    property string iconName
    property color fill
    property color iconColor: "#FFEB3B"
    property color textColor: "white"
    property real radius: 16 // even: see the recharge pill
    leftPadding: 10
    rightPadding: 10
    topPadding: 7
    bottomPadding: 7
    font.pixelSize: 14
    font.weight: Font.Medium
    hoverEnabled: true

    contentItem: Row {
        spacing: 0
        Icon {
            name: control.iconName
            color: control.iconColor
            size: 20
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            text: control.text
            color: control.textColor
            font: control.font
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        implicitHeight: 34
        radius: control.radius
        color: control.fill
        Highlight {
            anchors.fill: parent
            clipRadius: control.radius
            pressed: control.pressed
            active: control.down || control.visualFocus || control.hovered
            color: "#33FFFFFF"
        }
    }
}
