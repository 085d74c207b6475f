import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vorlune

// The remaining-time panel of the home screen: a header with a refresh icon, and one card with the
// membership's end as the service words it and the "充值" button that opens the plans sheet.
Item {
    id: panel
    objectName: "userTime"

    property bool isConnected: false
    readonly property alias timeState: timeState
    // The open plans sheet, if any.
    property Drawer sheet: null

    // The two looks.
    readonly property color headerColor: isConnected ? Constants.kGrayColor : "#FFBDBDBD"
    readonly property color cardColor: isConnected ? "white" : Constants.kDarkSurfaceColor
    readonly property int cardElevation: isConnected ? 3 : 0
    readonly property color textColor: isConnected ? "black" : "white"
    readonly property color remainingColor: isConnected ? "black" : Constants.kYellowColor
    readonly property color barBackgroundColor: isConnected ? "black" : "white"
    readonly property color barColor: "#FFFDD835"

    implicitHeight: column.implicitHeight

    UserTimeState { id: timeState }
    Component.onCompleted: timeState.initState()

    function openPlans() {
        if (sheet)
            return
        sheet = plansSheet.createObject(panel.Overlay.overlay)
        sheet.open()
    }

    Component {
        id: plansSheet
        PlansSheet {
            onClosed: {
                panel.sheet = null
                destroy()
            }
        }
    }

    Column {
        id: column
        width: parent.width

        Item {
            width: parent.width
            height: 40
            Label {
                anchors { left: parent.left; leftMargin: 30; verticalCenter: parent.verticalCenter }
                text: "我的时长"
                color: panel.headerColor
                font.pixelSize: 16
                font.weight: Font.DemiBold
            }
            ToolButton {
                id: refresh
                objectName: "refreshTime"
                background: ToolWash { control: refresh }
                anchors { right: parent.right; rightMargin: 18; verticalCenter: parent.verticalCenter }
                Accessible.name: "刷新"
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
                onClicked: timeState.getTime()
            }
        }

        Flickable {
            width: parent.width
            height: card.height + 16 // room for the shadow
            contentWidth: card.width + 60
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds

            Item {
                id: card
                objectName: "timeCard"
                x: 30
                y: 6
                width: Math.max(0, panel.Window.width - 60)
                height: 90

                Card {
                    id: cardBackground
                    objectName: "timeCardBackground"
                    anchors.fill: parent
                    radius: 10
                    depth: panel.cardElevation
                    color: panel.cardColor
                }

                RowLayout {
                    anchors { fill: parent; leftMargin: 16; rightMargin: 16; topMargin: 10; bottomMargin: 10 }
                    spacing: 16

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            objectName: "timeTitle"
                            text: "国际加速器"
                            color: panel.textColor
                            font.pixelSize: 15
                            font.bold: true
                        }
                        Label {
                            objectName: "remainingLabel"
                            Layout.fillWidth: true
                            text: timeState.dueText
                            textFormat: Text.PlainText
                            color: panel.remainingColor
                            font.pixelSize: 15
                            font.bold: true
                            elide: Text.ElideRight
                        }
                        // Usage is not measured: the bar is always full.
                        Rectangle {
                            objectName: "barBackground"
                            Layout.fillWidth: true
                            Layout.topMargin: 2
                            height: 4
                            radius: 2
                            color: panel.barBackgroundColor
                            Accessible.ignored: true
                            Rectangle {
                                objectName: "bar"
                                anchors.fill: parent
                                radius: 2
                                color: panel.barColor
                            }
                        }
                        Label {
                            objectName: "usageLabel"
                            text: "已用 0M / 总计 无限制"
                            color: panel.textColor
                            font.pixelSize: 12
                        }
                    }

                    Button {
                        id: recharge
                        objectName: "rechargeButton"
                        text: "充值"
                        font.pixelSize: 14
                        font.bold: true
                        contentItem: Label {
                            text: recharge.text
                            font: recharge.font
                            color: "black"
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            implicitWidth: 72
                            implicitHeight: 34
                            // even, as every round shape here: with the software renderer an odd
                            // radius at 150 % is a half pixel, and the ends no longer meet the edges
                            radius: 16
                            color: recharge.down ? Qt.darker(Constants.kYellowColor, 1.12)
                                 : recharge.hovered ? Qt.lighter(Constants.kYellowColor, 1.06)
                                 : Constants.kYellowColor
                        }
                        onClicked: panel.openPlans()
                    }
                }
            }
        }
    }
}
