import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Vorlune
import "widgets"

// The app root: theme, routes, the guarded home route, and the hosts of the overlay and dialogs.
ApplicationWindow {
    id: root
    width: 480
    height: 860
    visible: false // the start-up action shows it, already at its final size and place

    Material.theme: Material.Light
    Material.primary: "#FFEB3B"
    Material.accent: "#FFEB3B"

    // Only the home screen is built with the window; the others are compiled when first opened.
    readonly property var routes: ({
        "/": homeRoute,
        "/login": Qt.resolvedUrl("LoginPage.qml"),
        "/serverList": Qt.resolvedUrl("widgets/ServerListPage.qml"),
        "/admin": Qt.resolvedUrl("widgets/AdminPage.qml")
    })

    Component { id: homeRoute; MyHomePage {} }

    StackView {
        id: stack
        objectName: "routeStack"
        anchors.fill: parent
        initialItem: homeRoute
    }

    Connections {
        target: Navigator
        function onRequested(op, route) {
            const page = root.routes[route]
            switch (op) {
            case Navigator.Push:
                stack.push(page)
                break
            case Navigator.Replace:
                stack.replace(stack.currentItem, page)
                break
            case Navigator.ReplaceAll:
                stack.clear()
                stack.push(page)
                break
            case Navigator.Pop:
                if (stack.depth > 1)
                    stack.pop()
                break
            }
        }
    }

    // A back action never leaves the bottom route (the home screen). While a text field is being
    // edited the keys belong to it: Esc only ends the editing, so a screen and what was typed or
    // loaded there stay.
    readonly property bool editingText: activeFocusItem instanceof TextInput
                                        || activeFocusItem instanceof TextEdit
    function back() {
        if (stack.depth > 1)
            stack.pop()
    }
    Shortcut {
        sequences: [StandardKey.Back]
        enabled: !root.editingText
        onActivated: root.back()
    }
    Shortcut {
        sequence: "Esc"
        onActivated: root.editingText ? root.activeFocusItem.focus = false : root.back()
    }

    // Above every screen, so a notice outlives the screen that showed it.
    NotificationBar { objectName: "notificationBar" }
    DialogHost { anchors.fill: parent }
    OverlayHost { parent: Overlay.overlay; anchors.fill: parent; z: 1000 }
}
