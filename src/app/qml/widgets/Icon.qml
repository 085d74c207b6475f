import QtQuick

// A Material icon by its ligature name; decoration only, so screen readers skip it. The font holds
// only the icons whose names stand as string literals in the screens (tools/icon-font).
Text {
    property string name
    property int size: 24
    text: name
    font.family: "Vorlune Icons"
    font.pixelSize: size
    renderType: Text.QtRendering
    Accessible.ignored: true
}
