import QtQuick
import QtQuick.Controls
import QtTest
import Vorlune
import VorluneTest

// The administrator console: its screen, look-up and top-up by hand, and the way in from the home
// screen.
Item {
    id: root
    width: 480
    height: 860

    Component { id: adminPage; AdminPage { anchors.fill: parent } }
    Component { id: app; Main { visible: true } }

    function visibleText(item, text) {
        if (!item || !item.visible)
            return null
        if (item.text === text)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const f = visibleText(item.children[i], text)
            if (f)
                return f
        }
        return null
    }
    function byAccessibleName(item, name) {
        if (!item || !item.visible)
            return null
        if (item.Accessible.name === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const f = byAccessibleName(item.children[i], name)
            if (f)
                return f
        }
        return null
    }
    function record(email, createTime, dueDate) {
        return { email: email, createTime: createTime, dueDate: dueDate, id: 3 }
    }

    TestCase {
        id: tc
        name: "Admin"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            TestSupport.resetService()
            TestSupport.clearStorage()
            TestSupport.setStorage("userToken", "tok-admin")
            Toast.dismiss()
        }
        function cleanup() { compare(TestSupport.unexpected(), []) }

        // The app root on its home screen, with the start-up calls of the home panels answered.
        function openApp() {
            TestSupport.expect("GET", "/app/version", 200, "", { version: "1.0.3" })
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", [])
            TestSupport.expect("GET", "/ssr-user/dueDateTime", 200, "", "3天")
            const window = createTemporaryObject(app, null)
            tryVerify(() => TestSupport.allAnswered())
            return window
        }
        function adminRequests() {
            return TestSupport.requestedPaths().filter(p => p.indexOf("/ssr-user/findByEmail/") >= 0
                                                        || p.indexOf("/ssr-user/topUp/") >= 0)
        }
        function cardTexts(page) {
            return ["accountLabel", "registrationLabel", "dueLabel"].map(n => findChild(page, n).text)
        }
        function typeInto(field, text) {
            mouseClick(field)
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (const ch of text)
                keyClick(ch)
        }
        function lookUp(page, email, answer) {
            TestSupport.expect("GET", "/ssr-user/findByEmail/" + email, 200, "", answer)
            typeInto(findChild(page, "searchField"), email)
            mouseClick(visibleText(page, "查询用户信息"))
            tryVerify(() => TestSupport.allAnswered())
            tryCompare(findChild(page, "accountLabel"), "text", "用户账号：" + email)
        }

        function test_screen() {
            const page = createTemporaryObject(adminPage, root)
            compare(page.title, "系统管理员")
            const field = findChild(page, "searchField")
            compare(field.placeholderText, "请输入用户登录账号")
            compare(field.Accessible.name, "请输入用户登录账号")
            verify(field.activeFocus) // ready to type
            verify(visibleText(page, "查询用户信息"))
            verify(byAccessibleName(page, "返回"), "the back arrow")
            verify(byAccessibleName(page, "最小化") || !AppWindow.ownWindowButtons)
            // each label alone while its value is empty
            compare(cardTexts(page), ["用户账号：", "注册时间：", "到期时间："])

            const names = ["月份充值", "季度充值", "年度充值"]
            const buttons = names.map(n => visibleText(page, n))
            buttons.forEach((b, i) => verify(b, names[i])) // named by their text
            // evenly spaced: the same gap before, between and after
            const row = findChild(page, "topUpRow")
            const gaps = [buttons[0].x, buttons[1].x - buttons[0].x - buttons[0].width,
                          buttons[2].x - buttons[1].x - buttons[1].width,
                          row.width - buttons[2].x - buttons[2].width]
            gaps.forEach(g => fuzzyCompare(g, gaps[0], 1))
            verify(gaps[0] > 0)
            verify(buttons[2].mapToItem(page, buttons[2].width, 0).x <= page.width)
        }

        function test_top_up_before_any_look_up() {
            const page = createTemporaryObject(adminPage, root)
            typeInto(findChild(page, "searchField"), "demo@vorlune.test") // typed, not looked up
            mouseClick(visibleText(page, "年度充值"))
            compare(Toast.kind, Toast.Error)
            compare(Toast.text, "请先查询用户信息！")
            // a look-up sent afterwards is the first request the service sees
            lookUp(page, "probe@vorlune.test", record("probe@vorlune.test", "2024-01-31T23:59:59", "2025-01-31T23:59:59"))
            compare(adminRequests(), ["GET /ssr/ssr-user/findByEmail/probe@vorlune.test"])
        }

        function test_look_up_then_top_up_the_first_address() {
            const page = createTemporaryObject(adminPage, root)
            lookUp(page, "demo@vorlune.test", record("demo@vorlune.test", "2024-01-31T23:59:59", "2023-05-01T08:30:00.000+0800"))
            compare(cardTexts(page), ["用户账号：demo@vorlune.test", "注册时间：2024-01-31 23:59:59",
                                      "到期时间：2023-05-01 08:30:00"])

            const field = findChild(page, "searchField")
            typeInto(field, " other@vorlune.test") // a leading space, kept as typed
            compare(page.adminState.search, " other@vorlune.test")
            const message = "已为 demo@vorlune.test 充值一个月，到期时间 2023-06-01 08:30:00"
            TestSupport.expect("GET", "/ssr-user/topUp/demo@vorlune.test/1", 200, message, "2023-06-01T08:30:00")
            TestSupport.expect("GET", "/ssr-user/findByEmail/demo@vorlune.test", 200, "",
                               record("demo@vorlune.test", "2024-01-31T23:59:59", "2023-06-01T08:30:00"))
            mouseClick(visibleText(page, "月份充值"))
            tryCompare(findChild(page, "dueLabel"), "text", "到期时间：2023-06-01 08:30:00")
            compare(Toast.kind, Toast.Success)
            compare(Toast.text, message)
            compare(field.text, " other@vorlune.test")
            compare(adminRequests(), ["GET /ssr/ssr-user/findByEmail/demo@vorlune.test",
                                      "GET /ssr/ssr-user/topUp/demo@vorlune.test/1",
                                      "GET /ssr/ssr-user/findByEmail/demo@vorlune.test"])

            // Enter in the field looks up what it holds; nobody found empties the card
            TestSupport.expect("GET", "/ssr-user/findByEmail/%20other@vorlune.test", 404, "用户不存在")
            mouseClick(field)
            keyClick(Qt.Key_Return)
            tryCompare(findChild(page, "accountLabel"), "text", "用户账号：")
            compare(cardTexts(page), ["用户账号：", "注册时间：", "到期时间："])
            compare(Toast.kind, Toast.Error)
            compare(Toast.text, "未查询到用户信息！")
        }

        function test_top_up_answers_data() {
            return [
                { tag: "500", code: 500, text: "充值失败", kind: Toast.Info, shown: "充值失败", login: false },
                { tag: "401", code: 401, text: "用户未登录", kind: Toast.Info, shown: "用户信息已过期，请重新登录！", login: true },
            ]
        }
        function test_top_up_answers(data) {
            const window = openApp()
            const stack = findChild(window.contentItem, "routeStack")
            Navigator.push("/admin")
            tryVerify(() => stack.currentItem && stack.currentItem.objectName === "adminPage" && !stack.busy)
            const page = stack.currentItem
            lookUp(page, "demo@vorlune.test", record("demo@vorlune.test", "2024-01-31T23:59:59", "2025-01-31T23:59:59"))

            TestSupport.expect("GET", "/ssr-user/topUp/demo@vorlune.test/2", data.code, data.text)
            mouseClick(visibleText(page, "季度充值"))
            tryCompare(Toast, "text", data.shown)
            compare(Toast.kind, data.kind)
            if (data.login) {
                tryVerify(() => stack.currentItem.objectName === "loginPage" && !stack.busy)
                compare(TestSupport.token(), "")
            } else {
                verify(stack.currentItem === page)
                compare(cardTexts(page)[0], "用户账号：demo@vorlune.test") // the user stays loaded
                compare(TestSupport.token(), "tok-admin")
            }
        }

        // Keys that go back belong to the search field while it is being edited.
        function test_back_keys_while_typing() {
            const window = openApp()
            const stack = findChild(window.contentItem, "routeStack")
            window.requestActivate()
            tryVerify(() => window.active)
            Navigator.push("/admin")
            tryVerify(() => stack.currentItem.objectName === "adminPage" && !stack.busy)
            const page = stack.currentItem
            lookUp(page, "demo@vorlune.test", record("demo@vorlune.test", "2024-01-31T23:59:59", "2025-01-31T23:59:59"))
            const field = findChild(page, "searchField")
            mouseClick(field)
            verify(field.activeFocus)

            keyClick(Qt.Key_Left, Qt.AltModifier)
            keyClick(Qt.Key_Backspace)
            keyClick(Qt.Key_Escape) // ends the editing only
            verify(!field.activeFocus)
            compare(stack.currentItem, page)
            compare(field.text, "demo@vorlune.tes")
            compare(cardTexts(page)[0], "用户账号：demo@vorlune.test")

            keyClick(Qt.Key_Escape) // nothing edited: back
            tryVerify(() => stack.currentItem.objectName === "homePage" && !stack.busy)
            compare(stack.depth, 1)
        }

        // No visible control leads here: a keyboard shortcut on the home screen does.
        function test_shortcut_from_the_home_screen() {
            const window = openApp()
            const stack = findChild(window.contentItem, "routeStack")
            window.requestActivate()
            tryVerify(() => window.active)
            verify(!byAccessibleName(stack.currentItem, "系统管理员"))
            keyClick(Qt.Key_A, Qt.ControlModifier | Qt.ShiftModifier)
            tryVerify(() => stack.currentItem.objectName === "adminPage" && !stack.busy)
            compare(stack.depth, 2)
            keyClick(Qt.Key_A, Qt.ControlModifier | Qt.ShiftModifier) // only the home screen knows it
            compare(stack.depth, 2)

            const back = byAccessibleName(stack.currentItem, "返回")
            verify(back)
            mouseClick(back)
            tryVerify(() => stack.currentItem.objectName === "homePage" && !stack.busy)

            // at the bottom of the stack there is nothing to go back to: no back arrow
            Navigator.replaceAll("/admin")
            tryVerify(() => stack.currentItem.objectName === "adminPage" && !stack.busy)
            compare(stack.depth, 1)
            verify(!byAccessibleName(stack.currentItem, "返回"))
            verify(visibleText(stack.currentItem, "系统管理员"))
        }
    }
}
