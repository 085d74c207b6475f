import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vorlune
import "widgets"

// Draws the transient overlay: a dark box in the middle of the window with a spinner or an icon
// above the text. It fades in and out and never takes input.
Item {
    id: host
    enabled: false

    // What the box shows; kept while it fades out.
    property int shownKind: Toast.None
    property string shownText: ""
    readonly property bool active: Toast.kind !== Toast.None

    Connections {
        target: Toast
        function onChanged() {
            if (Toast.kind !== Toast.None) {
                host.shownKind = Toast.kind
                host.shownText = Toast.text
            }
        }
    }

    Rectangle {
        id: box
        objectName: "toastBox"
        anchors.centerIn: parent
        width: Math.min(host.width - 80, Math.max(120, column.implicitWidth + 40))
        height: column.implicitHeight + 36
        radius: 10
        color: "#D9000000"
        opacity: host.active ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }

        Accessible.role: Accessible.AlertMessage
        Accessible.name: host.shownText

        Column {
            id: column
            anchors.centerIn: parent
            width: Math.min(implicitWidth, host.width - 120)
            spacing: 10
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: host.shownKind === Toast.Busy
                running: visible && host.active
                Material.accent: "white"
                width: 40; height: 40
            }
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: host.shownKind !== Toast.Busy
                size: 36
                color: "white"
                name: host.shownKind === Toast.Success ? "check_circle_outline"
                    : host.shownKind === Toast.Error ? "highlight_off" : "info_outline"
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, host.width - 120)
                text: host.shownText
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 15
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                visible: text.length > 0
            }
        }
    }
}
