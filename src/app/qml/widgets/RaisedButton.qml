import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The style's raised or flat button with its depth drawn by Card and its wash by Highlight. The
// style draws that depth through an effect layer: one offscreen layer and shader per button, and
// with the software renderer (machines without a GPU) nothing at all, so the button would vanish;
// its ripple lands in the window's corner there.
Button {
    id: control

    background: Card {
        implicitWidth: 64
        implicitHeight: control.Material.buttonHeight
        radius: 2
        // a flat button (a transparent colour) has no depth
        depth: control.enabled && control.Material.buttonColor.a > 0 ? control.Material.elevation : 0
        color: !control.enabled ? control.Material.buttonDisabledColor
             : control.highlighted ? (control.checked ? control.Material.highlightedCheckedButtonColor
                                                      : control.Material.highlightedButtonColor)
             : control.Material.buttonColor

        Highlight {
            clipRadius: 2
            width: parent.width
            height: parent.height
            pressed: control.pressed
            active: enabled && (control.down || control.visualFocus || control.hovered)
            color: control.flat && control.highlighted ? control.Material.highlightedRippleColor
                                                       : control.Material.rippleColor
        }
    }
}
