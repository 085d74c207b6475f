import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T

// The style's tool-button background, drawn by Highlight: a round wash over a square button, a
// full one over a wide button.
Highlight {
    required property T.AbstractButton control
    readonly property bool square: control.contentItem.width <= control.contentItem.height
    implicitWidth: control.Material.touchTarget
    implicitHeight: control.Material.touchTarget
    x: (parent.width - width) / 2
    y: (parent.height - height) / 2
    width: square ? parent.height / 2 : parent.width
    height: square ? parent.height / 2 : parent.height
    active: control.enabled && (control.down || control.visualFocus || control.hovered)
    pressed: control.pressed
    color: control.Material.rippleColor
}
