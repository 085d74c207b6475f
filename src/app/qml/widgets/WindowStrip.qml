import QtQuick
import Vorlune

// A strip by which the frameless window is dragged; holds the window buttons at its right.
Item {
    id: strip
    property alias buttonColor: buttons.color
    property point pressedAt

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        property bool manual: false
        onPressed: mouse => {
            manual = !AppWindow.startSystemMove()
            strip.pressedAt = Qt.point(mouse.x, mouse.y)
        }
        onPositionChanged: mouse => {
            if (manual && pressed)
                AppWindow.moveBy(mouse.x - strip.pressedAt.x, mouse.y - strip.pressedAt.y)
        }
    }
    WindowButtons {
        id: buttons
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
    }
}
