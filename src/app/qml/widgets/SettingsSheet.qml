import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vorlune

// The desktop options, sliding up from the bottom like the other sheets; the tray menu has them
// too. It destroys itself once closed.
Popup {
    id: sheet
    objectName: "settingsSheet"
    x: 0
    y: parent.height - height
    width: parent.width
    padding: 0
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    enter: Transition { NumberAnimation { property: "y"; from: sheet.parent.height; to: sheet.parent.height - sheet.height; duration: 200; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { property: "y"; to: sheet.parent.height; duration: 150 } }
    background: Rectangle { color: "#F2F2F2"; radius: 12 }
    onClosed: destroy()
    // The slide sets y once; from then on the sheet keeps to the bottom as its height changes
    // (the note on a closed network comes and goes).
    onOpened: y = Qt.binding(() => sheet.parent.height - sheet.height)

    // What an option does, under it, on white.
    component Hint: Label {
        Layout.fillWidth: true
        leftPadding: 20
        rightPadding: 14
        bottomPadding: 10
        color: "#8A8A8A"
        font.pixelSize: 13
        wrapMode: Text.Wrap
        background: Rectangle { color: "white" }
    }

    // An option: its text at the left, its switch at the right, on white.
    component Option: SwitchDelegate {
        id: option
        required property bool value
        signal changedTo(bool on)
        Layout.fillWidth: true
        font.pixelSize: 17
        leftPadding: 20
        rightPadding: 14
        checked: value
        onToggled: {
            changedTo(checked)
            checked = Qt.binding(() => option.value) // a change that failed moves it back
        }
        background: Rectangle { color: option.down ? "#E0E0E0" : "white" }
        // Drawn plainly: the style's handle casts its shadow through an effect layer, which the
        // software renderer does not draw.
        indicator: Rectangle {
            x: option.width - width - option.rightPadding
            y: (option.height - height) / 2
            implicitWidth: 46
            implicitHeight: 26
            radius: height / 2
            color: option.checked ? Constants.kYellowColor : "#D5D5D5"
            border.color: option.checked ? Qt.darker(Constants.kYellowColor, 1.15) : "#C4C4C4"
            Rectangle {
                x: option.checked ? parent.width - width - 2 : 2
                y: 2
                width: parent.height - 4
                height: width
                radius: width / 2
                color: "white"
                border.color: "#B8B8B8"
                Behavior on x { NumberAnimation { duration: 120 } }
            }
        }
    }
    contentItem: ColumnLayout {
        spacing: 0
        Label {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.bottomMargin: 12
            horizontalAlignment: Text.AlignHCenter
            text: "设置"
            color: "#8A8A8A"
            font.pixelSize: 14
        }
        Option {
            text: "登录系统时启动"
            value: ShellOptions.startAtLogin
            onChangedTo: on => ShellOptions.startAtLogin = on
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: "#E6E6E6" }
        Option {
            text: "启动后自动连接"
            value: ShellOptions.connectAtStart
            onChangedTo: on => ShellOptions.connectAtStart = on
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: "#E6E6E6" }
        Option {
            text: "透明代理（全部应用）"
            value: ShellOptions.transparentProxy
            onChangedTo: on => ShellOptions.transparentProxy = on
        }
        Hint {
            text: ShellOptions.transparentCarriesUdp ? "TCP 与 UDP（IPv4、IPv6）都经线路，局域网除外"
                                                     : "UDP（DNS 除外）仍直连；QUIC 被拦截，浏览器改走 TCP"
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: "#E6E6E6" }
        Option {
            text: "断线保护"
            value: ShellOptions.killSwitch
            onChangedTo: on => ShellOptions.killSwitch = on
        }
        Hint { text: "连接失败或软件意外退出时阻断网络，直到断开连接" }
        // While it holds the network closed: what happened, and the way out.
        RowLayout {
            visible: ShellOptions.networkBlocked
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 0
            Label {
                Layout.fillWidth: true
                leftPadding: 20
                rightPadding: 8
                text: "网络已阻断（断线保护）"
                color: "#D0021B"
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
            Button {
                Layout.rightMargin: 14
                text: "恢复网络"
                onClicked: ShellOptions.liftBlock()
            }
        }
        ItemDelegate {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            text: "完成"
            font.pixelSize: 18
            font.weight: Font.DemiBold
            contentItem: Label {
                text: parent.text
                font: parent.font
                horizontalAlignment: Text.AlignHCenter
                color: "#007AFF"
            }
            background: Rectangle { color: parent.down ? "#E0E0E0" : "white" }
            onClicked: sheet.close()
        }
    }
}
