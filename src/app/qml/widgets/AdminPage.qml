import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vorlune

// The administrator console: look up an account by its login e-mail address, see when it was
// registered and when its membership ends, and add a month, a quarter or a year to it. Its state
// lives and dies with the page.
TitledPage {
    id: page
    objectName: "adminPage"
    title: "系统管理员"
    readonly property alias adminState: adminState

    AdminPageState { id: adminState }

    background: Rectangle { color: "#FFEEEEEE" }

    component TopUpButton: RaisedButton {
        Material.background: Constants.kYellowColor
        Material.foreground: Constants.kGrayColor
        font.pixelSize: 14
        font.bold: true
    }

    ColumnLayout {
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
        spacing: 12

        TextField {
            id: searchField
            objectName: "searchField"
            Layout.fillWidth: true
            placeholderText: "请输入用户登录账号"
            Accessible.name: placeholderText
            selectByMouse: true
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            Material.accent: "#6D5F00"
            text: adminState.search
            onTextEdited: adminState.search = text
            onAccepted: adminState.lookUp()
            Component.onCompleted: forceActiveFocus()
        }

        RaisedButton {
            objectName: "lookUpButton"
            Layout.fillWidth: true
            text: "查询用户信息"
            Material.background: Constants.kGrayColor
            Material.foreground: "white"
            font.pixelSize: 15
            onClicked: adminState.lookUp()
        }

        Pane {
            objectName: "userCard"
            Layout.fillWidth: true
            Layout.topMargin: 8
            padding: 18
            background: Card { depth: 2; radius: 8; color: "white" }

            ColumnLayout {
                anchors { left: parent.left; right: parent.right }
                spacing: 10

                Label {
                    objectName: "accountLabel"
                    Layout.fillWidth: true
                    text: "用户账号：" + adminState.account
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    color: "#DE000000"
                    font.pixelSize: 15
                }
                Label {
                    objectName: "registrationLabel"
                    Layout.fillWidth: true
                    text: "注册时间：" + adminState.registrationTime
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    color: "#DE000000"
                    font.pixelSize: 15
                }
                Label {
                    objectName: "dueLabel"
                    Layout.fillWidth: true
                    text: "到期时间：" + adminState.dueTime
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    color: "#DE000000"
                    font.pixelSize: 15
                }

                // Evenly spaced: the same gap before, between and after the buttons. They wait while a
                // top-up is on its way, so a double click cannot add the time twice.
                RowLayout {
                    objectName: "topUpRow"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    spacing: 0
                    Item { Layout.fillWidth: true }
                    TopUpButton {
                        text: "月份充值"
                        enabled: !adminState.topUpRunning
                        onClicked: adminState.topUp(AdminPageState.Month)
                    }
                    Item { Layout.fillWidth: true }
                    TopUpButton {
                        text: "季度充值"
                        enabled: !adminState.topUpRunning
                        onClicked: adminState.topUp(AdminPageState.Quarter)
                    }
                    Item { Layout.fillWidth: true }
                    TopUpButton {
                        text: "年度充值"
                        enabled: !adminState.topUpRunning
                        onClicked: adminState.topUp(AdminPageState.Year)
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
    }
}
