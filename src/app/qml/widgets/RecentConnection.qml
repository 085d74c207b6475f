import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import Vorlune

// The recent-lines panel of the home screen: every line as a card in a horizontal strip, the
// default line marked, one click to choose another while the VPN is off.
Item {
    id: panel
    objectName: "recentConnection"

    property bool isConnected: false
    readonly property alias lineState: lineState

    implicitHeight: column.implicitHeight

    RecentConnectionState { id: lineState; isConnected: panel.isConnected }
    Component.onCompleted: lineState.initState()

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
                    color: lineState.headerColor
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                }
                ToolButton {
                    id: refresh
                    objectName: "refreshLines"
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 36
                    implicitHeight: 36
                    padding: 0
                    Accessible.name: "刷新"
                    ToolTip.text: "刷新"
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    contentItem: Icon {
                        name: "refresh"
                        size: 22
                        color: lineState.headerColor
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: lineState.getServerList()
                }
                Label {
                    objectName: "linesHint"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "【连接数少速度可能更快】"
                    color: lineState.headerColor
                    font.pixelSize: 13
                }
            }
        }

        Flickable {
            id: strip
            objectName: "lineStrip"
            width: parent.width
            height: 112 // cards and room for the shadow
            contentWidth: row.width
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded; height: 6 }

            Row {
                id: row
                objectName: "lineRow"
                height: strip.height

                Item { width: 30; height: 1 } // leading gap, in line with the header

                Repeater {
                    id: cards
                    model: lineState.cards
                    delegate: Row {
                        id: slot
                        required property var modelData
                        required property int index
                        height: row.height

                        AbstractButton {
                            id: card
                            objectName: "lineCard"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 156
                            height: 92
                            padding: 12
                            text: slot.modelData.title
                            Accessible.name: slot.modelData.title
                            Accessible.description: (slot.modelData.marked ? "当前线路，" : "")
                                                    + slot.modelData.countText.trim()
                                                    + (slot.modelData.abnormal ? "，异常" : "")
                            readonly property bool marked: slot.modelData.marked

                            background: Rectangle {
                                objectName: "cardBackground"
                                radius: 10
                                color: card.down ? Qt.darker(slot.modelData.cardColor, 1.1) : slot.modelData.cardColor
                                layer.enabled: slot.modelData.shadowDepth > 0
                                layer.effect: ElevationEffect { elevation: slot.modelData.shadowDepth }
                                Rectangle { // hover tint
                                    anchors.fill: parent
                                    radius: parent.radius
                                    color: "#14FFFFFF"
                                    visible: card.hovered && !card.down
                                }
                            }

                            contentItem: ColumnLayout {
                                spacing: 4
                                RowLayout {
                                    spacing: 8
                                    FlagImage { key: slot.modelData.flag }
                                    Label {
                                        objectName: "abnormalLabel"
                                        visible: slot.modelData.abnormal
                                        text: "异常"
                                        color: "#FFF44336"
                                        font.pixelSize: 13
                                        font.bold: true
                                    }
                                }
                                Label {
                                    objectName: "titleLabel"
                                    Layout.fillWidth: true
                                    text: slot.modelData.title
                                    color: slot.modelData.nameColor
                                    font.pixelSize: 14
                                    font.bold: true
                                    elide: Text.ElideRight
                                }
                                RowLayout {
                                    spacing: 0
                                    Icon {
                                        objectName: "checkIcon"
                                        visible: slot.modelData.showCheck
                                        name: "check_circle_outline"
                                        size: 16
                                        color: slot.modelData.countColor
                                    }
                                    Label {
                                        objectName: "countLabel"
                                        Layout.fillWidth: true
                                        text: slot.modelData.countText
                                        color: slot.modelData.countColor
                                        font.pixelSize: 12
                                        font.weight: slot.modelData.countBold ? Font.Bold : Font.Medium
                                        elide: Text.ElideRight
                                    }
                                }
                            }

                            onClicked: lineState.choose(slot.index)
                        }
                        // the gap after each card; the last one leaves the same margin as the start
                        Item { width: slot.index === cards.count - 1 ? 30 : 12; height: 1 }
                    }
                }
            }
        }
    }
}
