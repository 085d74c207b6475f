import QtQuick

// A rounded face lifted off the page by depth: SoftShadow is drawn beneath it. Anything placed
// inside is drawn over the face.
Rectangle {
    id: card
    property int depth: 0

    SoftShadow { z: -1; anchors.fill: parent; depth: card.depth; radius: card.radius }
}
