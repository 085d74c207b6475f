import QtQuick
import QtQuick.Layouts
import Vorlune

// A warning-style notice strip whose text runs across it from right to left, again and again.
// It only informs: clicking it does nothing.
Rectangle {
    id: strip
    property string text
    property color textColor: "#FFE65100"
    // Pixels per second, so long and short texts move alike.
    property real speed: 60

    implicitHeight: 40
    color: "#FFFFF8E1"
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    RowLayout {
        anchors { fill: parent; leftMargin: 12; rightMargin: 8 }
        spacing: 8

        Icon { name: "warning_amber"; size: 20; color: strip.textColor }
        Item {
            id: lane
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            Text {
                id: running
                objectName: "marqueeText"
                anchors.verticalCenter: parent.verticalCenter
                text: strip.text
                color: strip.textColor
                font.pixelSize: 14
                Accessible.ignored: true // the strip carries the name

                NumberAnimation on x {
                    id: move
                    from: lane.width
                    to: -running.implicitWidth
                    duration: Math.max(1, (lane.width + running.implicitWidth) / strip.speed * 1000)
                    loops: Animation.Infinite
                    running: strip.visible && lane.width > 0
                }
            }
        }
        Icon { name: "chevron_right"; size: 20; color: strip.textColor }
    }
}
