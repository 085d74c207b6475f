import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A labelled text field of the login card with its validation message underneath. The label
// sits above the field and stays there: the 6.4 Material field hides its placeholder as soon as
// it holds text, so a placeholder cannot be the label.
ColumnLayout {
    id: field
    property string label
    property string iconName
    property string error
    property alias text: input.text
    property alias echoMode: input.echoMode
    property alias inputMethodHints: input.inputMethodHints
    property alias input: input
    signal accepted()
    signal edited(string text)
    spacing: 2

    function focusField() { input.forceActiveFocus() }

    Label {
        objectName: "fieldLabel"
        Layout.leftMargin: 30
        text: field.label
        font.pixelSize: 12
        color: input.activeFocus ? "#6D5F00" : "#757575"
        // like a form label: a click on it puts the cursor in its field
        MouseArea { anchors.fill: parent; onClicked: field.focusField() }
    }
    RowLayout {
        spacing: 8
        Icon {
            name: field.iconName
            color: input.activeFocus ? "#6D5F00" : "#8A8A8A"
            size: 22
            Layout.alignment: Qt.AlignBottom
            Layout.bottomMargin: 10
        }
        TextField {
            id: input
            Layout.fillWidth: true
            Accessible.name: field.label
            selectByMouse: true
            Material.accent: "#6D5F00"
            onAccepted: field.accepted()
            onTextEdited: field.edited(text)
        }
    }
    Label {
        Layout.leftMargin: 30
        visible: field.error.length > 0
        text: field.error
        color: "#D32F2F"
        font.pixelSize: 12
    }
}
