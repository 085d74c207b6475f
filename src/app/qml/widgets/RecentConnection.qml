import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vorlune

// The recent-lines panel of the home screen: every line as a card in a horizontal strip, the
// default line marked, one click to choose another while the VPN is off.
Item {
    id: panel
    objectName: "recentConnection"

    // The home screen's connection flag, handed down as to the other panels.
    property bool isConnected: false
    readonly property alias lineState: lineState
    // The looks of header and cards, connected or not (a marked card stands out in each).
    readonly property color headerColor: lineState.isConnected ? Constants.kGrayColor : "#FFBDBDBD"

    implicitHeight: column.implicitHeight

    RecentConnectionState { id: lineState; isConnected: panel.isConnected }
    Component.onCompleted: lineState.initState()

    // Card geometry of the strip: leading gap, card width, gap between cards.
    readonly property int leadingGap: 30
    readonly property int cardWidth: 156
    readonly property int cardGap: 12

    // Brings the marked card into view when it lies beyond the strip's edges, so a line chosen on
    // the line list is seen marked; a visible mark does not move the strip.
    function revealMarked() {
        if (lineState.markedIndex >= 0 && strip.contentWidth > strip.width)
            strip.positionViewAtIndex(lineState.markedIndex, ListView.Contain)
    }
    Connections {
        target: lineState
        function onChanged() { Qt.callLater(panel.revealMarked) }
    }

    Column {
        id: column
        width: parent.width

        Item {
            width: parent.width
            height: 40
            Row {
                anchors { left: parent.left; leftMargin: 30; verticalCenter: parent.verticalCenter }
                spacing: 2
                Label {
                    objectName: "linesTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "优质线路"
                    color: panel.headerColor
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                }
                ToolButton {
                    id: refresh
                    objectName: "refreshLines"
                    background: ToolWash { control: refresh }
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 36
                    implicitHeight: 36
                    padding: 0
                    Accessible.name: "刷新"
                    Accessible.description: "重新加载优质线路"
                    ToolTip.text: "刷新"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    contentItem: Icon {
                        name: "refresh"
                        size: 22
                        color: panel.headerColor
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: lineState.getServerList()
                }
                Label {
                    objectName: "linesHint"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "【连接数少速度可能更快】"
                    color: panel.headerColor
                    font.pixelSize: 13
                }
            }
        }

        // Only the cards in view exist: a service with thousands of lines stays smooth.
        ListView {
            id: strip
            objectName: "lineStrip"
            width: parent.width
            height: 112 // cards and room for the shadow
            orientation: ListView.Horizontal
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            reuseItems: true
            cacheBuffer: 0 // a card made as it scrolls in costs less than cards kept out of view
            ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded; height: 6 }
            onContentWidthChanged: Qt.callLater(panel.revealMarked) // laid out after the cards change

            // A mouse wheel turns the strip too, not only a drag or a touchpad's sideways swipe.
            WheelHandler {
                enabled: strip.contentWidth > strip.width
                acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                orientation: Qt.Vertical
                target: null
                onWheel: event => {
                    const step = event.angleDelta.y !== 0 ? event.angleDelta.y : event.angleDelta.x
                    const start = strip.originX, end = strip.originX + strip.contentWidth - strip.width
                    strip.contentX = Math.max(start, Math.min(end, strip.contentX - step))
                }
            }

            model: lineState.cardModel
            delegate: Row {
                id: slot
                required property int index
                required property string title
                required property string countText
                required property bool abnormal
                required property bool marked
                required property string flag
                readonly property bool connected: lineState.isConnected
                readonly property color cardColor: connected ? (marked ? "white" : "#15000000")
                                                             : (marked ? "#FF9E9E9E" : Constants.kDarkSurfaceColor)
                readonly property int shadowDepth: connected && marked ? 3 : 0
                readonly property color nameColor: connected ? (marked ? "black" : Constants.kGrayColor) : "white"
                readonly property color countColor: connected ? (marked ? "#FF1ABB1D" : "black") : "#FFFBC02D"
                readonly property bool showCheck: connected && marked // with a bold count
                height: strip.height

                // in line with the header at the start; the same margin after the last card
                Item { width: slot.index === 0 ? panel.leadingGap : 0; height: 1 }
                AbstractButton {
                    id: card
                    objectName: "lineCard"
                    anchors.verticalCenter: parent.verticalCenter
                    width: panel.cardWidth
                    height: 92
                    padding: 12
                    text: slot.title
                    Accessible.name: slot.title
                    Accessible.description: (slot.marked ? "当前线路，" : "")
                                            + slot.countText.trim()
                                            + (slot.abnormal ? "，异常" : "")
                    readonly property bool marked: slot.marked

                    background: Card {
                        objectName: "cardBackground"
                        radius: 10
                        depth: slot.shadowDepth
                        color: card.down ? Qt.darker(slot.cardColor, 1.1) : slot.cardColor

                        Rectangle { // hover tint
                            anchors.fill: parent
                            radius: 10
                            color: "#14FFFFFF"
                            visible: card.hovered && !card.down
                        }
                    }

                    contentItem: ColumnLayout {
                        spacing: 4
                        RowLayout {
                            spacing: 8
                            FlagImage { key: slot.flag }
                            Label {
                                objectName: "abnormalLabel"
                                visible: slot.abnormal
                                text: "异常"
                                color: "#FFF44336"
                                font.pixelSize: 13
                                font.bold: true
                            }
                        }
                        Label {
                            objectName: "titleLabel"
                            Layout.fillWidth: true
                            text: slot.title
                            textFormat: Text.PlainText // the service's text, never markup
                            color: slot.nameColor
                            font.pixelSize: 14
                            font.bold: true
                            elide: Text.ElideRight
                        }
                        RowLayout {
                            spacing: 0
                            Icon {
                                objectName: "checkIcon"
                                visible: slot.showCheck
                                name: "check_circle_outline"
                                size: 16
                                color: slot.countColor
                            }
                            Label {
                                objectName: "countLabel"
                                Layout.fillWidth: true
                                text: slot.countText
                                textFormat: Text.PlainText
                                color: slot.countColor
                                font.pixelSize: 12
                                font.weight: slot.showCheck ? Font.Bold : Font.Medium
                                elide: Text.ElideRight
                            }
                        }
                    }

                    onClicked: lineState.choose(slot.index)
                }
                Item { width: slot.index === strip.count - 1 ? panel.leadingGap : panel.cardGap; height: 1 }
            }
        }
    }
}
