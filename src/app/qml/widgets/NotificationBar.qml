import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A bar that slides in at the bottom of the window: "Success" in green with a tick or "Error"
// in red with an error mark; it goes after four seconds or when clicked.
Rectangle {
    id: bar
    property bool success: true
    property string title
    property string message
    readonly property bool shown: state === "shown"

    function show(isSuccess, titleText, messageText) {
        success = isSuccess
        title = titleText
        message = messageText
        state = "shown"
        timer.restart()
    }
    function hide() { state = "" }

    width: parent.width
    height: content.implicitHeight + 32
    y: parent.height
    color: success ? "#43A047" : "#E53935"
    visible: y < parent.height
    Accessible.role: Accessible.AlertMessage
    Accessible.name: title + " " + message

    states: State { name: "shown"; PropertyChanges { target: bar; y: bar.parent.height - bar.height } }
    transitions: Transition { NumberAnimation { property: "y"; duration: 250; easing.type: Easing.OutCubic } }

    Timer { id: timer; interval: 4000; onTriggered: bar.hide() }
    MouseArea { anchors.fill: parent; onClicked: bar.hide() }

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
