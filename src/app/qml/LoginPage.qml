import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vorlune
import "widgets"

// The login screen.
Page {
    id: page
    objectName: "loginPage"

    LoginPageState { id: loginState }
    Component.onCompleted: loginState.initState()
    Component.onDestruction: loginState.dispose()

    background: Rectangle {
        gradient: Gradient {
            GradientStop { position: 0; color: Material.color(Material.Yellow, Material.Shade300) }
            GradientStop { position: 1; color: Material.color(Material.Yellow, Material.Shade700) }
        }
    }

    WindowStrip {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 30
        buttonColor: Constants.kGrayColor
    }

    Label {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 120
        text: "Vorlune加速器"
        font.pixelSize: 34
        font.weight: Font.Bold
        color: Constants.kGrayColor
    }
}
