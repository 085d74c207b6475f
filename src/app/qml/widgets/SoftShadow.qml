import QtQuick

// The shadow of a rounded card at a depth: stacked translucent outlines below the card, which
// fills the same box. No shader and no layer, so a card changing depth costs next to nothing,
// and the shadow also shows with the software renderer.
Item {
    id: shadow
    property int depth: 0
    property real radius: 10

    Repeater {
        model: shadow.depth * 2
        Rectangle {
            required property int index
            objectName: "shadow"
            x: -(index + 1) / 2
            y: shadow.depth / 2 + 1 - (index + 1) / 2
            width: shadow.width + index + 1
            height: shadow.height + index + 1
            radius: shadow.radius + (index + 1) / 2
            color: Qt.rgba(0, 0, 0, 0.045)
        }
    }
}
