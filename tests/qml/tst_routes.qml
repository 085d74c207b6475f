import QtQuick
import QtQuick.Controls
import QtTest
import Vorlune

// The route table and the guarded home route of the app root.
TestCase {
    name: "Routes"
    when: windowShown

    Component { id: app; Main {} }

    function init() { failOnWarning(/.*/) }

    function test_routes() {
        const window = createTemporaryObject(app, null)
        const stack = findChild(window.contentItem, "routeStack")
        compare(stack.depth, 1)
        compare(stack.currentItem.objectName, "homePage")

        Navigator.pop() // nothing pops the home screen
        compare(stack.depth, 1)

        Navigator.push("/serverList")
        tryCompare(stack, "busy", false)
        compare(stack.depth, 2)
        compare(stack.currentItem.title, "节点列表")
        Navigator.pop()
        tryCompare(stack, "busy", false)
        compare(stack.currentItem.objectName, "homePage")

        // session expiry and logout replace the home screen: it does not stay underneath
        Navigator.replace("/login")
        tryCompare(stack, "busy", false)
        compare(stack.depth, 1)
        compare(stack.currentItem.objectName, "loginPage")

        Navigator.push("/admin")
        tryCompare(stack, "busy", false)
        Navigator.replaceAll("/login")
        tryCompare(stack, "busy", false)
        compare(stack.depth, 1)
        compare(stack.currentItem.objectName, "loginPage")
    }
}
