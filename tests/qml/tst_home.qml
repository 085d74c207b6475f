import QtQuick
import QtQuick.Controls
import QtTest
import Vorlune
import VorluneTest

// The home screen's own controls and the top bar.
Item {
    id: root
    width: 480
    height: 860

    Component { id: app; Main {} }
    Component { id: bar; LogoBar { width: 480 } }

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

    TestCase {
        name: "Home"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            TestSupport.resetService()
            TestSupport.clearStorage()
        }
        function cleanup() { compare(TestSupport.unexpected(), []) }

        // A home screen in the app root, with the start-up calls of its panels answered.
        function openHome() {
            TestSupport.expect("GET", "/app/version", 200, "", { version: "1.0.3" })
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", [])
            TestSupport.expect("GET", "/ssr-user/dueDateTime", 200, "", "3天")
            const window = createTemporaryObject(app, null)
            window.show()
            tryVerify(() => window.active || window.visible)
            const stack = findChild(window.contentItem, "routeStack")
            tryVerify(() => TestSupport.allAnswered())
            return stack
        }
        function is(actual, expected, what) { verify(Qt.colorEqual(actual, expected), what + ": " + actual) }

        function test_disconnected_look_and_mode_choice() {
            const stack = openHome()
            const home = stack.currentItem
            is(home.background.color, Constants.kGrayColor, "background")
            const power = byAccessibleName(home, "连接")
            verify(power, "the power button is named by what it does")
            is(power.background.color, "#FF606060", "ring")
            is(power.background.children[0].color, "#FF9E9E9E", "disc")
            // The cut icon font forms the name's ligature: one glyph an em wide, not the letters.
            const glyph = visibleText(power, "power_settings_new")
            fuzzyCompare(glyph.contentWidth, glyph.font.pixelSize, 1)
            const mode = visibleText(home, "智能代理")
            verify(mode)
            is(mode.tint, Constants.kYellowColor, "mode text")
            verify(visibleText(home, " 查看所有加速节点"))
            // a flat button across the window less 100 on each side, its row in the middle
            compare(mode.mapToItem(home, 0, 0).x, 100)
            compare(mode.width, home.width - 200)
            const row = findChild(mode, "modeRow")
            fuzzyCompare(row.mapToItem(mode, row.width / 2, 0).x, mode.width / 2, 1)

            mouseClick(mode, 5, mode.height / 2) // near its left end, well beside the row
            tryVerify(() => visibleText(stack.Overlay.overlay, "全局代理") !== null)
            mouseClick(visibleText(stack.Overlay.overlay, "全局代理"))
            tryVerify(() => visibleText(home, "全局代理") !== null)
            compare(home.homeState.v2rayType, 2)
        }

        function test_top_bar_colours_data() {
            return [
                { tag: "connected", connected: true, logo: Constants.kGrayColor, fill: "#66000000" },
                { tag: "not connected", connected: false, logo: "white", fill: Constants.kDarkSurfaceColor },
            ]
        }
        function test_top_bar_colours(data) {
            const b = createTemporaryObject(bar, root, { isConnected: data.connected })
            is(visibleText(b, "VorluneVPN").color, data.logo, "logo")
            is(visibleText(b, " 首页").background.color, data.fill, "home button")
            is(visibleText(b, "退出").background.color, data.fill, "logout button")
        }

        function test_logout_keeps_the_line() {
            TestSupport.setStorage("userToken", "tok-9")
            TestSupport.setStorage("defLineId", "13")
            const stack = openHome()
            mouseClick(visibleText(stack.currentItem, "退出"))
            tryVerify(() => visibleText(stack.Overlay.overlay, "确认退出登录账号吗？") !== null)
            mouseClick(visibleText(stack.Overlay.overlay, "取消"))
            tryVerify(() => visibleText(stack.Overlay.overlay, "确认退出登录账号吗？") === null)
            compare(TestSupport.token(), "tok-9")

            mouseClick(visibleText(stack.currentItem, "退出"))
            tryVerify(() => visibleText(stack.Overlay.overlay, "确定") !== null)
            mouseClick(visibleText(stack.Overlay.overlay, "确定"))
            tryVerify(() => stack.currentItem && stack.currentItem.objectName === "loginPage")
            compare(stack.depth, 1)
            compare(TestSupport.token(), "")
            compare(TestSupport.storage("defLineId"), "13")
        }

        // The connection outlives the home screen: after a logout and a login during a global
        // connection, the new home screen shows the mode that connection was made with.
        function test_mode_after_relogin_during_a_global_connection() {
            TestSupport.setStorage("userToken", "tok-9")
            TestSupport.setStorage("defLineId", "17")
            const stack = openHome()
            let home = stack.currentItem
            mouseClick(visibleText(home, "智能代理"))
            tryVerify(() => visibleText(stack.Overlay.overlay, "全局代理") !== null)
            mouseClick(visibleText(stack.Overlay.overlay, "全局代理"))
            tryVerify(() => visibleText(home, "全局代理") !== null)
            tryVerify(() => visibleText(stack.Overlay.overlay, "请选择加速类型") === null)
            TestSupport.expect("GET", "/ssr-line/v2rayConfig/17/2", 200, "", TestSupport.listeningConfig())
            mouseClick(byAccessibleName(home, "连接"))
            tryVerify(() => TestSupport.connectionState() === "On", 10000)
            verify(byAccessibleName(home, "断开"))
            verify(findChild(home, "recentConnection").lineState.isConnected) // handed down with the others

            mouseClick(visibleText(home, "退出"))
            tryVerify(() => visibleText(stack.Overlay.overlay, "确定") !== null)
            mouseClick(visibleText(stack.Overlay.overlay, "确定"))
            tryVerify(() => stack.currentItem && stack.currentItem.objectName === "loginPage")
            tryCompare(stack, "busy", false)
            TestSupport.expect("POST", "/ssr-user/login", 200, "登录成功", "tok-1")
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", [])
            TestSupport.expect("GET", "/ssr-user/dueDateTime", 200, "", "3天")
            TestSupport.expect("GET", "/app/version", 200, "", { version: "1.0.3" })
            const login = stack.currentItem
            login.loginState.name = "demo@vorlune.test"
            login.loginState.password = "demo123"
            login.loginState.submit()
            tryVerify(() => stack.currentItem && stack.currentItem.objectName === "homePage", 5000)
            home = stack.currentItem
            verify(home.connected)
            verify(findChild(home, "recentConnection").lineState.isConnected)
            tryVerify(() => visibleText(home, "全局代理") !== null)
            verify(!visibleText(home, "智能代理"))
            tryVerify(() => TestSupport.allAnswered())

            mouseClick(byAccessibleName(home, "断开"))
            tryVerify(() => TestSupport.connectionState() === "Off", 10000)
            verify(!findChild(home, "recentConnection").lineState.isConnected)
        }

        function test_website_opens_in_the_browser() {
            const b = createTemporaryObject(bar, root)
            mouseClick(visibleText(b, " 首页"))
            compare(TestSupport.openedUrls().slice(-1)[0], Constants.kWebsiteUrl)
        }
    }
}
