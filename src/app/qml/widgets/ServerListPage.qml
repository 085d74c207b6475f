import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vorlune

// The line list page: every line of the service as a card with its user count, flag, name and
// region, and "选择" to make it the default line. Its state lives and dies with the page.
TitledPage {
    id: page
    objectName: "serverListPage"
    title: "节点列表"
    readonly property alias listState: listState

    ServerListPageState { id: listState }
    Component.onCompleted: listState.initState()

    background: Rectangle { color: "#FFEEEEEE" }

    // Only the cards in view exist: a service with thousands of lines stays smooth.
    ListView {
        id: body
        objectName: "lineCards"
        anchors.fill: parent
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        reuseItems: true
        spacing: 8

        header: Column {
            width: body.width
            bottomPadding: 10
            MarqueeNotice {
                width: parent.width
                text: "线路延迟情况仅提供参考，与实际使用体验无关，不同地区和不同宽带在使用也会有不同的效果！"
            }
        }
        footer: Item { width: 1; height: 88 } // the last card clears the refresh button

        model: listState.cards
        delegate: Pane {
            id: card
            required property var modelData
            required property int index
            objectName: "lineCard"
            x: 10
            width: body.width - 20
            padding: 0
            leftPadding: 14
            rightPadding: 6
            background: Card { depth: 1; radius: 8; color: "white" }

            RowLayout {
                width: parent.width
                height: 52
                spacing: 8

                Rectangle {
                    width: 8
                    height: 8
                    radius: 4
                    color: "#FF388E3C"
                    Accessible.ignored: true
                }
                Label {
                    objectName: "countLabel"
                    text: card.modelData.countText
                    textFormat: Text.PlainText
                    color: "#FF388E3C"
                    font.pixelSize: 14
                }
                FlagImage { key: card.modelData.flag }
                Row { // name and region read as one
                    Layout.fillWidth: true
                    clip: true
                    Label {
                        objectName: "nameLabel"
                        text: card.modelData.name
                        textFormat: Text.PlainText // the service's text, never markup
                        color: "#DE000000"
                        font.pixelSize: 15
                        font.bold: true
                    }
                    Label {
                        objectName: "regionLabel"
                        text: card.modelData.regionText
                        textFormat: Text.PlainText
                        color: "#DE000000"
                        font.pixelSize: 15
                    }
                }
                RaisedButton {
                    id: choose
                    objectName: "chooseButton"
                    text: "选择"
                    flat: true
                    Accessible.description: card.modelData.name + card.modelData.regionText
                    contentItem: Label {
                        text: choose.text
                        color: "#FFF57F17"
                        font.pixelSize: 15
                        font.bold: true
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: page.listState.choose(card.index)
                }
            }
        }
    }

    RoundButton {
        id: refresh
        objectName: "refreshLines"
        anchors { right: parent.right; bottom: parent.bottom; margins: 20 }
        width: 56
        height: 56
        // drawn here: the style draws the button's depth through an effect layer, which the
        // software renderer cannot draw
        background: Card {
            radius: width / 2
            depth: refresh.down ? 6 : 3
            color: refresh.hovered || refresh.visualFocus || refresh.down
                   ? Qt.lighter(Constants.kGrayColor, refresh.down ? 1.5 : 1.25) : Constants.kGrayColor
        }
        Accessible.name: "刷新"
        Accessible.description: "重新加载节点列表"
        ToolTip.text: "刷新"
        ToolTip.visible: hovered
        ToolTip.delay: 600
        contentItem: Icon {
            name: "refresh"
            color: "white"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        onClicked: listState._getLines()
    }
}
