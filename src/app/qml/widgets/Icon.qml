import QtQuick

// A Material icon by its ligature name; decoration only, so screen readers skip it.
Text {
    property string name
    property int size: 24
    text: name
    font.family: "Material Icons"
    font.pixelSize: size
    renderType: Text.QtRendering
    Accessible.ignored: true
}
