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

    // The administrator console; only while the home screen is on top, so it opens once.
    Shortcut { sequence: "Ctrl+Shift+A"; enabled: page.StackView.status === StackView.Active; onActivated: Navigator.push("/admin") }

    component MapLook: Image {
        required property string asset
        property bool wanted: true
        anchors.fill: parent
        // One pixel per point: the copy made at the size drawn, a ninth of the pixels to decode.
        source: wanted ? Constants.assetUrl(Screen.devicePixelRatio > 1 ? asset : asset.replace(".png", "-1x.png")) : ""
        sourceSize: Qt.size(width * Screen.devicePixelRatio, height * Screen.devicePixelRatio)
        asynchronous: true
        Accessible.ignored: true
    }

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
            // The map, a one-colour silhouette in each look, with the mode selector and the power
            // button centred on it. Both looks are plain images decoded off the UI thread at the
            // size drawn (a few milliseconds); each is held only while shown or while a connect or
            // disconnect runs, so the look to come is ready when the state turns.
            Item {
                width: parent.width
                height: Math.max(map.height, controls.implicitHeight + 40)
                Item {
                    id: map
                    anchors.centerIn: parent
                    // a third of the image's 1440 × 530 pixels
                    width: 480
                    height: 530 / 3
                    MapLook {
                        asset: "assets/map-dark.png"
                        visible: !page.connected
                        wanted: !page.connected || VpnConnection.working
                    }
                    MapLook {
                        asset: "assets/map-black.png"
                        visible: page.connected
                        wanted: page.connected || VpnConnection.working
                        opacity: 0x15 / 255
                    }
                }
                Column {
                    id: controls
                    anchors.centerIn: parent
                    spacing: 20
                    V2rayTypeSelectPage {
                        // the window's width less 100 on each side
                        width: page.width - 200
                        anchors.horizontalCenter: parent.horizontalCenter
                        isConnected: page.connected
                        v2rayType: homeState.v2rayType
                        onTap: homeState.selectV2rayTypeOptions()
                    }
                    PowerButton {
                        anchors.horizontalCenter: parent.horizontalCenter
                        homeState: page.homeState
                    }
                }
            }
            SelectLocation { x: 30; width: parent.width - 60; visible: !page.connected }
            ConnectionStats { width: parent.width; visible: page.connected }
        }
    }
}
