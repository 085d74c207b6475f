import QtQuick

// The hover, focus and press wash of a control, in place of the style's ripple. The ripple's
// nodes are drawn at the window's top-left corner by the software renderer (it has no position
// recorded for their parent node); plain rectangles are drawn where they are with any renderer.
// Without a clip radius the wash is a circle through the corners, as the ripple's.
Item {
    id: highlight
    property bool active: false
    property bool pressed: false
    property real clipRadius: 0
    property color color: "#1F000000"

    Accessible.ignored: true

    component Wash: Rectangle {
        readonly property bool round: highlight.clipRadius <= 0
        readonly property real diagonal: Math.sqrt(highlight.width * highlight.width
                                                   + highlight.height * highlight.height)
        x: round ? (highlight.width - width) / 2 : 0
        y: round ? (highlight.height - height) / 2 : 0
        width: round ? diagonal : highlight.width
        height: round ? diagonal : highlight.height
        radius: round ? width / 2 : highlight.clipRadius
        color: highlight.color
    }
    Wash {
        objectName: "wash"
        opacity: highlight.active || highlight.pressed ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 120 } }
    }
    // pressed: the wash twice as strong
    Wash { visible: highlight.pressed }
}
