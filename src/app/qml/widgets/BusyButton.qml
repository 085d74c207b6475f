import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The card's main button: shows a spinner in place of its text while its operation runs.
RaisedButton {
    id: control
    property bool running: false
    property color textColor: "white"
    highlighted: true
    Material.accent: "#2D2D2D"
    font.pixelSize: 16
    implicitHeight: 48
    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Label {
            id: label
            anchors.centerIn: parent
            text: control.text
            font: control.font
            color: control.textColor
            visible: !control.running
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: 28; height: 28
            running: control.running
            visible: control.running
            Material.accent: "#FFEB3B"
        }
    }
}
