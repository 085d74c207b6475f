import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vorlune

// The membership plans page: three plan cards, the fee notice and the pay button.
Item {
    id: page
    objectName: "vpnPackagePage"
    readonly property alias packageState: packageState
    readonly property color gold: "#FFD6A650"

    VPNPackagePageState { id: packageState }
    Component.onCompleted: packageState.initState()

    component PlanCard: AbstractButton {
        id: card
        required property var modelData
        required property int index
        readonly property bool selected: index === packageState.selectedIndex

        objectName: "planCard" + index
        width: 110
        height: 150
        enabled: modelData.available
        text: modelData.name
        Accessible.role: Accessible.RadioButton
        Accessible.checkable: true
        Accessible.checked: selected
        Accessible.ignored: !modelData.available
        onClicked: packageState.select(index)

        background: Rectangle {
            objectName: "cardBackground"
            radius: 10
            color: card.selected ? "#FFFFF7EC" : "#FFF7F7FB"
            border.color: card.selected ? page.gold : "transparent"
            border.width: card.selected ? 3 : 0
        }
        contentItem: Item {
            ColumnLayout {
                anchors.centerIn: parent
                width: parent.width - 12
                spacing: 8
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: card.modelData.name
                    textFormat: Text.PlainText
                    color: "black"
                    font.pixelSize: 15
                    font.bold: true
                    elide: Text.ElideRight
                    Accessible.ignored: true // the card carries the name
                }
                Label {
                    objectName: "price"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: card.modelData.price
                    textFormat: Text.PlainText
                    color: page.gold
                    font.pixelSize: 26
                    font.bold: true
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 14
                }
                Rectangle {
                    id: pill
                    objectName: "pill"
                    Layout.alignment: Qt.AlignHCenter
                    visible: card.modelData.pill.length > 0
                    implicitWidth: pillLabel.implicitWidth + 16
                    implicitHeight: pillLabel.implicitHeight + 6
                    radius: height / 2
                    color: "#FFFBEBD0"
                    Label {
                        id: pillLabel
                        objectName: "pillLabel"
                        anchors.centerIn: parent
                        text: card.modelData.pill
                        textFormat: Text.PlainText
                        color: "#FFA0742A"
                        font.pixelSize: 11
                    }
                    // Takes the press so the card is not chosen through its pill.
                    MouseArea { anchors.fill: parent }
                }
            }
        }
    }

    ColumnLayout {
        anchors { fill: parent; leftMargin: 20; rightMargin: 20; topMargin: 20; bottomMargin: 24 }
        spacing: 6

        RowLayout {
            spacing: 4
            Icon { name: "workspace_premium"; size: 16; color: page.gold }
            Label { text: "Vorlune加速器会员套餐"; color: "#FF8A8A8A"; font.pixelSize: 13 }
        }
        Label {
            objectName: "heading"
            text: "Vorlune会员SVIP"
            color: "black"
            font.pixelSize: 22
            font.bold: true
        }
        RowLayout {
            spacing: 0
            Label { text: "尊享高速、无限流量等多项特权"; color: page.gold; font.pixelSize: 13 }
            Icon { name: "arrow_drop_down"; size: 18; color: page.gold }
        }

        Item {
            id: cardsRow
            Layout.fillWidth: true
            Layout.topMargin: 10
            Layout.preferredHeight: 150
            readonly property real gap: Math.max(0, (width - 3 * 110) / 4)

            Row {
                x: cardsRow.gap
                spacing: cardsRow.gap
                visible: packageState.loadError.length === 0
                Repeater {
                    model: packageState.cards
                    delegate: PlanCard {}
                }
            }

            ColumnLayout {
                anchors.centerIn: parent
                visible: packageState.loadError.length > 0
                spacing: 8
                Label {
                    objectName: "loadError"
                    Layout.alignment: Qt.AlignHCenter
                    text: packageState.loadError
                    textFormat: Text.PlainText
                    color: "#FF8A8A8A"
                    font.pixelSize: 14
                }
                RaisedButton {
                    Layout.alignment: Qt.AlignHCenter
                    text: "重新获取"
                    flat: true
                    enabled: !packageState.loading
                    onClicked: packageState.initGoods()
                }
            }
        }

        Label {
            Layout.topMargin: 10
            text: "对接第三方支付平台存在7%左右手续费"
            color: "#FF9E9E9E"
            font.pixelSize: 12
            font.bold: true
        }

        Item { Layout.fillHeight: true }

        Button {
            id: pay
            objectName: "payButton"
            Layout.fillWidth: true
            text: packageState.payText
            enabled: packageState.canPay
            font.pixelSize: 16
            font.bold: true
            contentItem: Label {
                text: pay.text
                textFormat: Text.PlainText
                font: pay.font
                color: "#FF463014"
                opacity: pay.enabled ? 1 : 0.5
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                objectName: "payBackground"
                implicitHeight: 48
                radius: 24
                color: pay.down ? Qt.darker("#FFF3D49E", 1.08) : "#FFF3D49E"
            }
            onClicked: packageState.pay()
        }
    }
}
