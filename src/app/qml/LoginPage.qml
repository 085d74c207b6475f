import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Vorlune
import "widgets"

// The login screen: one card with the login (and sign-up), confirm-code and recovery faces.
Page {
    id: page
    objectName: "loginPage"
    readonly property alias loginState: loginState

    LoginPageState {
        id: loginState
        onAuthenticated: exitAnimation.start()
    }
    Component.onCompleted: loginState.initState()
    Component.onDestruction: loginState.dispose()

    background: Rectangle {
        gradient: Gradient {
            GradientStop { position: 0; color: Material.color(Material.Yellow, Material.Shade200) }
            GradientStop { position: 1; color: Material.color(Material.Yellow, Material.Shade700) }
        }
    }

    WindowStrip {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 30
        buttonColor: Constants.kGrayColor
    }

    ColumnLayout {
        id: content
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(40, (page.height - height) / 2 - 40)
        width: Math.min(page.width - 48, 400)
        spacing: 28

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Vorlune加速器"
            font.pixelSize: 36
            font.weight: Font.Black
            color: Constants.kGrayColor
        }

        Pane {
            id: card
            objectName: "loginCard"
            Layout.fillWidth: true
            padding: 24
            Material.elevation: 8
            background: Rectangle { color: "white"; radius: 14 }

            // The faces swap with a short slide and fade.
            contentItem: Item {
                implicitHeight: faces.children[loginState.face].implicitHeight
                Behavior on implicitHeight { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
                clip: true

                Item {
                    id: faces
                    anchors.fill: parent
                    LoginFace { objectName: "loginFace" }
                    ConfirmFace { objectName: "confirmFace" }
                    RecoverFace { objectName: "recoverFace" }
                }
            }
        }
    }

    ParallelAnimation {
        id: exitAnimation
        NumberAnimation { target: content; property: "opacity"; to: 0; duration: 350 }
        NumberAnimation { target: content; property: "scale"; to: 0.9; duration: 350; easing.type: Easing.InCubic }
        onFinished: loginState.enterHome()
    }

    // Each face is shown when the card is turned to it.
    component Face: ColumnLayout {
        required property int faceIndex
        readonly property bool current: loginState.face === faceIndex
        width: parent.width
        spacing: 12
        visible: opacity > 0
        opacity: current ? 1 : 0
        x: current ? 0 : (loginState.face > faceIndex ? -40 : 40)
        enabled: current
        Behavior on opacity { NumberAnimation { duration: 220 } }
        Behavior on x { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
    }

    component LoginFace: Face {
        id: loginFace
        faceIndex: LoginPageState.LoginFace
        onCurrentChanged: if (current) nameField.focusField()

        LoginField {
            id: nameField
            Layout.fillWidth: true
            label: "用户名"
            iconName: "person"
            text: loginState.name
            error: loginState.nameError
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            onEdited: text => loginState.name = text
            onAccepted: passwordField.focusField()
            Component.onCompleted: focusField()
        }
        LoginField {
            id: passwordField
            Layout.fillWidth: true
            label: "密码"
            iconName: "lock"
            echoMode: TextInput.Password
            text: loginState.password
            error: loginState.passwordError
            onEdited: text => loginState.password = text
            onAccepted: loginState.signupMode ? confirmField.focusField() : loginState.submit()
        }
        LoginField {
            id: confirmField
            Layout.fillWidth: true
            // unfolds when the card switches to sign-up
            Layout.preferredHeight: loginState.signupMode ? implicitHeight : 0
            Behavior on Layout.preferredHeight { NumberAnimation { duration: 200 } }
            clip: true
            visible: Layout.preferredHeight > 0
            label: "确认密码"
            iconName: "lock_outline"
            echoMode: TextInput.Password
            text: loginState.confirmPassword
            error: loginState.confirmError
            onEdited: text => loginState.confirmPassword = text
            onAccepted: loginState.submit()
        }
        RaisedButton {
            Layout.alignment: Qt.AlignRight
            flat: true
            text: "忘记密码？"
            font.pixelSize: 13
            enabled: !loginState.busy
            onClicked: loginState.forgotPassword()
        }
        BusyButton {
            Layout.fillWidth: true
            text: loginState.signupMode ? "注册" : "登录"
            running: loginState.busyAction === "submit"
            enabled: !loginState.busy
            onClicked: loginState.submit()
        }
        RaisedButton {
            Layout.fillWidth: true
            flat: true
            text: loginState.signupMode ? "登录" : "注册"
            enabled: !loginState.busy
            onClicked: loginState.switchMode()
        }
    }

    component ConfirmFace: Face {
        faceIndex: LoginPageState.ConfirmFace
        onCurrentChanged: if (current) codeField.focusField()

        Label {
            Layout.fillWidth: true
            text: "验证码已发送到您的电子邮件，请输入验证码以确认您的邮箱！"
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: "#555555"
        }
        LoginField {
            id: codeField
            Layout.fillWidth: true
            label: "验证码"
            iconName: "mark_email_read"
            text: loginState.code
            error: loginState.codeError
            inputMethodHints: Qt.ImhDigitsOnly
            onEdited: text => loginState.code = text
            onAccepted: loginState.confirmCode()
        }
        BusyButton {
            flat: true
            highlighted: false
            Layout.alignment: Qt.AlignRight
            text: "未收到验证码"
            textColor: Constants.kGrayColor
            running: loginState.busyAction === "resend"
            enabled: !loginState.busy
            onClicked: loginState.resendCode()
        }
        BusyButton {
            Layout.fillWidth: true
            text: "验证"
            running: loginState.busyAction === "confirm"
            enabled: !loginState.busy
            onClicked: loginState.confirmCode()
        }
        RaisedButton {
            Layout.fillWidth: true
            flat: true
            text: "返回"
            enabled: !loginState.busy
            onClicked: loginState.backToLogin()
        }
    }

    component RecoverFace: Face {
        faceIndex: LoginPageState.RecoverFace
        onCurrentChanged: if (current) recoverField.focusField()

        Label {
            text: "重置密码"
            font.pixelSize: 20
            font.weight: Font.Bold
            color: Constants.kGrayColor
        }
        LoginField {
            id: recoverField
            Layout.fillWidth: true
            label: "用户名"
            iconName: "person"
            text: loginState.recoverName
            error: loginState.recoverError
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            onEdited: text => loginState.recoverName = text
            onAccepted: loginState.recover()
        }
        Label {
            text: "点击重置您的账号密码！"
            font.pixelSize: 13
            color: "#777777"
        }
        BusyButton {
            Layout.fillWidth: true
            text: "重置密码"
            running: loginState.busyAction === "recover"
            enabled: !loginState.busy
            onClicked: loginState.recover()
        }
        RaisedButton {
            Layout.fillWidth: true
            flat: true
            text: "返回"
            enabled: !loginState.busy
            onClicked: loginState.backToLogin()
        }
    }
}
