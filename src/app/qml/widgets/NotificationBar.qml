import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vorlune

// Draws the window's notice bar: it slides in at the bottom, "Success" in green with a tick or
// "Error" in red with an error mark; it goes after four seconds or when clicked.
Rectangle {
    id: bar
    readonly property bool success: NoticeBar.success
    readonly property string title: NoticeBar.title
    readonly property string message: NoticeBar.message
    readonly property bool shown: NoticeBar.shown

    width: parent.width
    height: content.implicitHeight + 32
    y: parent.height
    color: success ? "#43A047" : "#E53935"
    visible: y < parent.height
    Accessible.role: Accessible.AlertMessage
    Accessible.name: title + " " + message

    state: shown ? "shown" : ""
    states: State { name: "shown"; PropertyChanges { target: bar; y: bar.parent.height - bar.height } }
    transitions: Transition { NumberAnimation { property: "y"; duration: 250; easing.type: Easing.OutCubic } }

    MouseArea { anchors.fill: parent; onClicked: NoticeBar.hide() }

    RowLayout {
        id: content
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 16 }
        spacing: 14
        Icon {
            name: bar.success ? "check_circle" : "error"
            color: "white"
            size: 30
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label { text: bar.title; color: "white"; font.pixelSize: 16; font.weight: Font.Bold }
            Label {
                Layout.fillWidth: true
                text: bar.message
                textFormat: Text.PlainText
                visible: text.length > 0
                color: "white"
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
        }
    }
}
