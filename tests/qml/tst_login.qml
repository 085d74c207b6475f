import QtQuick
import QtQuick.Controls
import QtTest
import Vorlune
import VorluneTest

// The login card's faces, busy state and the way into the home screen.
Item {
    id: root
    width: 480
    height: 860

    Component { id: loginPage; LoginPage { anchors.fill: parent } }
    NotificationBar { id: bar; z: 1 } // the app root's, for a login screen on its own
    Component { id: app; Main {} }

    function findVisible(item, text, type) {
        if (!item || !item.visible)
            return null
        if (item.text === text && (!type || item instanceof type) && item.enabled !== undefined)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findVisible(item.children[i], text, type)
            if (found)
                return found
        }
        return null
    }

    TestCase {
        name: "Login"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            TestSupport.resetService()
            TestSupport.clearStorage()
            NoticeBar.hide()
        }
        function cleanup() {
            compare(TestSupport.unexpected(), [])
        }

        // A visible text field by its accessible name, which is its label.
        function field(page, label) {
            return (function find(item) {
                if (!item || !item.visible)
                    return null
                if (item instanceof TextField && item.Accessible.name === label)
                    return item
                for (let i = 0; i < item.children.length; ++i) {
                    const f = find(item.children[i])
                    if (f)
                        return f
                }
                return null
            })(page)
        }
        // The label shown with a field: a text of its own, not the field's placeholder.
        function shownLabel(page, label) {
            const f = field(page, label)
            const l = f && findVisible(f.parent.parent, label, Label)
            return l && l.opacity > 0 && l.height > 0 ? l : null
        }
        // Whether the whole item is in view, as a person needs it before clicking. The card clips
        // its faces while they slide and while it grows, and an unfolding field clips its own
        // content: an item can be shown and enabled yet cut off, and a click there lands on
        // something else.
        function reachable(item) {
            if (!item || !item.visible || !item.enabled)
                return false
            for (let a = item.parent; a; a = a.parent) {
                if (!a.clip)
                    continue
                const r = item.mapToItem(a, 0, 0, item.width, item.height)
                if (r.x < 0 || r.y < 0 || r.x + r.width > a.width || r.y + r.height > a.height)
                    return false
            }
            return true
        }
        // Clicks what find() returns once a person could: waits for that state, not for time.
        function press(find, what) {
            let target = null
            tryVerify(() => reachable(target = find()), 5000, what)
            mouseClick(target)
        }
        function type(page, label, text) {
            press(() => field(page, label), label)
            const f = field(page, label)
            verify(f.activeFocus, label)
            f.selectAll()
            keyClick(Qt.Key_Delete)
            for (const ch of text)
                keyClick(ch)
        }
        function button(page, text) {
            const b = findVisible(page, text, Button)
            verify(b, text)
            return b
        }

        function test_faces() {
            const page = createTemporaryObject(loginPage, root)
            const s = page.loginState
            compare(field(page, "用户名").text, "") // nothing prefilled, even with a token stored

            press(() => findVisible(page, "注册", Button), "the mode switch")
            tryVerify(() => { // unfolded
                const f = field(page, "确认密码")
                return f && f.parent.parent.height > 0 && f.parent.parent.height === f.parent.parent.implicitHeight
            })
            type(page, "用户名", "new@vorlune.test")
            type(page, "密码", "secret1")
            type(page, "确认密码", "secret1")
            compare([s.name, s.password, s.confirmPassword], ["new@vorlune.test", "secret1", "secret1"])
            TestSupport.expect("GET", "/ssr-user/registerEmail/new@vorlune.test", 200, "验证码已发送")
            press(() => findVisible(page, "注册", BusyButton), "注册")
            tryCompare(s, "face", LoginPageState.ConfirmFace)
            verify(!s.signupMode) // the login face behind is back in login mode
            tryVerify(() => findVisible(page, "验证码已发送到您的电子邮件，请输入验证码以确认您的邮箱！") !== null)

            press(() => findVisible(page, "返回", Button), "返回")
            tryCompare(s, "face", LoginPageState.LoginFace)
            tryVerify(() => field(page, "用户名") && field(page, "用户名").text === "new@vorlune.test")

            press(() => findVisible(page, "忘记密码？", Button), "忘记密码？")
            tryCompare(s, "face", LoginPageState.RecoverFace)
            tryVerify(() => field(page, "用户名") && field(page, "用户名").text === "new@vorlune.test")
            press(() => findVisible(page, "返回", Button), "返回")
            tryCompare(s, "face", LoginPageState.LoginFace)
        }

        // Each field keeps its label in view while it holds text.
        function test_field_labels_stay_with_text() {
            const page = createTemporaryObject(loginPage, root)
            const s = page.loginState
            s.switchMode() // all three fields of the login face
            const labels = ["用户名", "密码", "确认密码"]
            tryVerify(() => labels.every(l => field(page, l) && shownLabel(page, l)))
            for (const l of labels) {
                field(page, l).forceActiveFocus()
                keyClick(Qt.Key_A)
                verify(field(page, l).text.length > 0, l)
                verify(shownLabel(page, l), l + " while the field holds text")
            }

            TestSupport.expect("GET", "/ssr-user/registerEmail/abc", 200, "")
            s.name = "abc"
            s.password = "secret1"
            s.confirmPassword = "secret1"
            s.submit()
            tryCompare(s, "face", LoginPageState.ConfirmFace)
            const confirmFace = findChild(page, "confirmFace")
            tryVerify(() => field(confirmFace, "验证码") !== null)
            field(confirmFace, "验证码").forceActiveFocus()
            keyClick(Qt.Key_1)
            verify(shownLabel(confirmFace, "验证码"))

            // the recovery field starts filled
            s.backToLogin()
            s.name = "demo@vorlune.test"
            s.forgotPassword()
            const recoverFace = findChild(page, "recoverFace")
            tryVerify(() => field(recoverFace, "用户名") !== null)
            compare(field(recoverFace, "用户名").text, "demo@vorlune.test")
            verify(shownLabel(recoverFace, "用户名"))
        }

        function test_busy_disables_the_other_buttons() {
            const page = createTemporaryObject(loginPage, root)
            type(page, "用户名", "demo@vorlune.test")
            type(page, "密码", "demo123")
            TestSupport.expect("POST", "/ssr-user/login", 500, "用户名或密码错误")
            keyClick(Qt.Key_Return) // Enter in the password field submits
            const main = findVisible(page, "登录", BusyButton)
            verify(main.running)
            verify(!button(page, "忘记密码？").enabled)
            verify(!findVisible(page, "注册", Button).enabled)
            tryCompare(main, "running", false)
            verify(button(page, "忘记密码？").enabled)
            tryCompare(bar, "shown", true)
            compare(bar.title, "Error")
            compare(bar.message, "用户名或密码错误")
            mouseClick(bar)
            tryCompare(bar, "shown", false)
        }

        function test_validation_messages_only_on_submit() {
            const page = createTemporaryObject(loginPage, root)
            type(page, "用户名", "ab")
            verify(!findVisible(page, "请输入正确的用户名！"))
            press(() => findVisible(page, "登录", BusyButton), "登录")
            tryVerify(() => findVisible(page, "请输入正确的用户名！") !== null)
            verify(findVisible(page, "请输入正确的密码！"))
            compare(TestSupport.requestedPaths(), [])
        }

        // The confirmation ends the login screen; its notice stays on the home screen.
        function test_account_confirmed_outlives_the_login_screen() {
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", [])
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", [])
            TestSupport.expect("GET", "/ssr-user/dueDateTime", 200, "", "29天")
            TestSupport.expect("GET", "/ssr-user/dueDateTime", 200, "", "29天")
            TestSupport.expect("GET", "/app/version", 200, "", { version: "1.0.3" })
            TestSupport.expect("GET", "/app/version", 200, "", { version: "1.0.3" })
            const window = createTemporaryObject(app, null)
            const stack = findChild(window.contentItem, "routeStack")
            Navigator.replace("/login")
            tryVerify(() => stack.currentItem.objectName === "loginPage" && !stack.busy)
            const s = stack.currentItem.loginState
            TestSupport.expect("GET", "/ssr-user/registerEmail/new@vorlune.test", 200, "")
            s.switchMode()
            s.name = "new@vorlune.test"
            s.password = "secret1"
            s.confirmPassword = "secret1"
            s.submit()
            tryCompare(s, "face", LoginPageState.ConfirmFace)
            TestSupport.expect("POST", "/ssr-user/register", 200, "", "tok-new")
            s.code = "123456"
            s.confirmCode()

            tryVerify(() => stack.currentItem.objectName === "homePage" && !stack.busy, 5000)
            const notice = findChild(window.contentItem, "notificationBar")
            verify(notice, "a bar of the window")
            verify(notice.shown)
            compare([notice.title, notice.message], ["Success", "Account confirmed."])
            mouseClick(notice)
            tryCompare(notice, "shown", false)
        }

        function test_login_replaces_every_screen_with_home() {
            // each home screen's recent-lines panel loads the lines when it starts
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", [])
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", [])
            // and its remaining-time panel fetches the membership's end
            TestSupport.expect("GET", "/ssr-user/dueDateTime", 200, "", "29天")
            TestSupport.expect("GET", "/ssr-user/dueDateTime", 200, "", "29天")
            TestSupport.expect("GET", "/app/version", 200, "", { version: "1.0.3" })
            TestSupport.expect("GET", "/app/version", 200, "", { version: "1.0.3" })
            const window = createTemporaryObject(app, null)
            const stack = findChild(window.contentItem, "routeStack")
            Navigator.replace("/login")
            tryCompare(stack, "busy", false)
            const page = stack.currentItem
            compare(page.objectName, "loginPage")
            TestSupport.expect("POST", "/ssr-user/login", 200, "登录成功", "tok-1")
            page.loginState.name = "demo@vorlune.test"
            page.loginState.password = "demo123"
            page.loginState.submit()
            tryCompare(stack, "depth", 1)
            tryVerify(() => stack.currentItem.objectName === "homePage", 5000)
            compare(TestSupport.token(), "tok-1")
            compare(TestSupport.storage("username"), "demo@vorlune.test")
            // The replaced screen goes while its window is still there: deleted only after the
            // window, its QML context would already be gone.
            tryCompare(stack, "busy", false)
            wait(300)
        }
    }
}
