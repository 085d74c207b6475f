import QtQuick
import QtQuick.Controls
import Vorlune
import "widgets"

// The home screen; its state is the connection controller.
Page {
    id: page
    objectName: "homePage"
    readonly property alias homeState: homeState
    readonly property bool connected: homeState.isConnected

    MyHomePageState { id: homeState }
    Component.onCompleted: homeState.initState()
    Component.onDestruction: homeState.dispose()

    // <admin shortcut>

    background: Rectangle { color: page.connected ? Constants.kYellowColor : Constants.kGrayColor }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            width: parent.width

            Rectangle {
                width: parent.width
                height: page.height / 29
                color: "#40000000"
                WindowStrip { anchors.fill: parent }
            }
            Item { width: 1; height: 25 }

            LogoBar { width: parent.width; isConnected: page.connected }
            RecentConnection { width: parent.width; isConnected: page.connected }
            UserTime { width: parent.width; isConnected: page.connected }
            // <map area>
            SelectLocation { x: 30; width: parent.width - 60; visible: !page.connected }
        }
    }
}
