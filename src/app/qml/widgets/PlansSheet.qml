import QtQuick
import QtQuick.Controls

// The modal sheet that rises from the bottom of the window with the membership plans page. A click
// outside or a drag down closes it; each opening makes a new page, which loads the plans again.
Drawer {
    id: sheet
    objectName: "plansSheet"
    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    height: 440
    dragMargin: 0 // opened by "充值" only, never by a drag from the window's edge
    padding: 0

    background: Rectangle {
        color: "white"
        radius: 12
        // Only the upper corners are rounded.
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: parent.radius
            color: parent.color
        }
    }

    contentItem: VPNPackagePage {}
}
