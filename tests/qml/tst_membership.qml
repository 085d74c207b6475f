import QtQuick
import QtQuick.Controls
import QtTest
import Vorlune
import VorluneTest

// The remaining-time panel, its plans sheet, and the way back to the login screen.
Item {
    id: root
    width: 480
    height: 860

    readonly property var plans: [
        { name: "月度会员", amount: 30, showAmount: 0 },
        { name: "季度会员", amount: "28", showAmount: 2 },
        { name: "年度会员", amount: 98, showAmount: 22 },
    ]

    Component { id: panelComponent; UserTime { width: root.width } }
    Component { id: app; Main { visible: true } }

    OverlayHost { id: overlay; anchors.fill: parent; z: 10 }

    function findByText(item, text) {
        if (!item || !item.visible)
            return null
        if (item.text === text)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findByText(item.children[i], text)
            if (found)
                return found
        }
        return null
    }

    TestCase {
        id: tc
        name: "Membership"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            TestSupport.resetService()
            Toast.dismiss()
        }

        function makePanel(answer) {
            TestSupport.expect("GET", "/ssr-user/dueDateTime", 200, "", answer)
            const panel = createTemporaryObject(panelComponent, root)
            tryCompare(findChild(panel, "remainingLabel"), "text", answer + "  后到期")
            return panel
        }
        function openSheet(panel, list) {
            TestSupport.expect("GET", "/ssr-pay-order/goodList", 200, "", list)
            mouseClick(findChild(panel, "rechargeButton"))
            tryVerify(() => panel.sheet !== null && panel.sheet.opened)
            const page = panel.sheet.contentItem
            tryCompare(page.packageState, "loading", false)
            return page
        }
        function card(page, i) { return findChild(page, "planCard" + i) }
        function framed(page, i) {
            const bg = card(page, i).background
            return bg.border.width === 3 && Qt.colorEqual(bg.border.color, "#D6A650")
                && Qt.colorEqual(bg.color, "#FFF7EC")
        }
        function plain(page, i) {
            const bg = card(page, i).background
            return bg.border.width === 0 && Qt.colorEqual(bg.color, "#F7F7FB")
        }

        function test_remaining_time() {
            TestSupport.expect("GET", "/ssr-user/dueDateTime", 200, "", "29天3小时")
            const panel = createTemporaryObject(panelComponent, root)
            const label = findChild(panel, "remainingLabel")
            compare(label.text, "获取中...  后到期")
            tryCompare(label, "text", "29天3小时  后到期")

            TestSupport.expect("GET", "/ssr-user/dueDateTime", 200, "", 30)
            const refresh = findChild(panel, "refreshTime")
            compare(refresh.Accessible.name, "刷新")
            mouseClick(refresh)
            tryCompare(label, "text", "30  后到期")
            compare(TestSupport.requestedPaths(), ["GET /ssr/ssr-user/dueDateTime", "GET /ssr/ssr-user/dueDateTime"])
            compare(Toast.kind, Toast.None) // no busy indicator, no notice
            compare(findChild(panel, "timeCard").width, root.width - 60)
        }

        function test_looks_data() {
            return [
                { tag: "connected", connected: true, header: "#2D2D2D", card: "#FFFFFF", elevation: 3,
                  text: "#000000", remaining: "#000000", barBackground: "#000000" },
                { tag: "not connected", connected: false, header: "#BDBDBD", card: "#373737", elevation: 0,
                  text: "#FFFFFF", remaining: "#FBD033", barBackground: "#FFFFFF" },
            ]
        }
        function test_looks(data) {
            const panel = makePanel("5天")
            panel.isConnected = data.connected
            const is = (actual, expected, what) => verify(Qt.colorEqual(actual, expected), what + ": " + actual)
            is(findChild(panel, "refreshTime").contentItem.color, data.header, "refresh icon")
            is(findChild(panel, "timeCardBackground").color, data.card, "card")
            compare(panel.cardElevation, data.elevation)
            compare(findChild(panel, "shadow") !== null, data.elevation > 0)
            is(findChild(panel, "timeTitle").color, data.text, "title")
            is(findChild(panel, "usageLabel").color, data.text, "usage")
            is(findChild(panel, "remainingLabel").color, data.remaining, "remaining time")
            is(findChild(panel, "barBackground").color, data.barBackground, "bar background")
            is(findChild(panel, "bar").color, "#FDD835", "bar")
            compare(findChild(panel, "bar").width, findChild(panel, "barBackground").width) // always full
            is(panel.headerColor, data.header, "header")
            compare(findChild(panel, "usageLabel").text, "已用 0M / 总计 无限制")
        }

        function test_expired_data() {
            return [
                { tag: "确定", confirm: true },
                { tag: "outside", confirm: false },
            ]
        }
        function test_expired(data) {
            TestSupport.setStorage("userToken", "tok")
            TestSupport.expect("GET", "/ssr-user/dueDateTime", 440, "登录信息已过期")
            const window = createTemporaryObject(app, null)
            const stack = findChild(window.contentItem, "routeStack")
            const home = stack.currentItem
            let host = null
            for (let i = 0; i < window.contentItem.children.length; ++i)
                if (window.contentItem.children[i].current !== undefined)
                    host = window.contentItem.children[i]
            tryVerify(() => host.current !== null && host.current.opened, 5000, "the expiry dialog")
            const dialog = host.current
            compare(dialog.title, "登录信息已过期")
            compare(dialog.image, "assets/imgs/dialog/error.png")
            verify(Constants.assetExists(dialog.image))
            if (data.confirm)
                mouseClick(findByText(dialog.contentItem, "确定"))
            else
                mouseClick(window.contentItem, 10, 10) // the dimmed area
            tryVerify(() => host.current === null)
            tryCompare(stack, "busy", false)
            compare(stack.depth, 1)
            if (data.confirm) {
                compare(stack.currentItem.objectName, "loginPage")
            } else {
                verify(stack.currentItem === home)
                compare(findChild(home, "remainingLabel").text, "获取中...  后到期")
            }
            compare(TestSupport.token(), "tok") // the next login replaces it
        }

        function test_sheet() {
            const panel = makePanel("29天")
            const page = openSheet(panel, root.plans)
            const sheet = panel.sheet
            compare(sheet.height, 440)
            compare(sheet.width, root.width)
            tryCompare(sheet, "y", root.height - 440)
            compare(sheet.background.radius, 12)
            compare(TestSupport.requestedPaths()[1], "GET /ssr/ssr-pay-order/goodList")

            // once the list is there the button names the framed plan's price
            const pay = findChild(page, "payButton")
            compare(pay.text, "立即以30元充值")
            verify(framed(page, 0))
            verify(plain(page, 1) && plain(page, 2))
            compare(findChild(card(page, 0), "price").text, "¥30")
            compare(findChild(card(page, 0), "pillLabel").text, "已减0元")
            compare(findChild(card(page, 1), "pillLabel").text, "已减2元")
            compare(card(page, 2).text, "年度会员")

            mouseClick(card(page, 2))
            compare(pay.text, "立即以98元充值")
            verify(framed(page, 2) && plain(page, 0))

            // the pill does nothing
            mouseClick(findChild(card(page, 1), "pill"))
            compare(page.packageState.selectedIndex, 2)
            verify(plain(page, 1))

            const before = TestSupport.openedUrls().length
            TestSupport.expect("GET", "/ssr-pay-order/recharge2/3", 200, "订单已创建", "http://127.0.0.1:9/pay/abc")
            mouseClick(pay)
            tryVerify(() => TestSupport.openedUrls().length === before + 1)
            compare(TestSupport.openedUrls()[before], "http://127.0.0.1:9/pay/abc")
            verify(sheet.opened) // the page stays as it was

            mouseClick(root, root.width / 2, 100) // outside the sheet
            tryVerify(() => panel.sheet === null)
            compare(TestSupport.unexpected(), [])
        }

        function test_drag_down_closes_and_reopening_loads_again() {
            const panel = makePanel("29天")
            let page = openSheet(panel, root.plans)
            tryCompare(panel.sheet, "y", root.height - 440)
            const heading = findChild(page, "heading")
            mousePress(heading, 10, 10)
            for (let dy = 20; dy <= 300; dy += 20)
                mouseMove(heading, 10, 10 + dy, -1, Qt.LeftButton)
            mouseRelease(heading, 10, 310)
            tryVerify(() => panel.sheet === null)

            page = openSheet(panel, [root.plans[1], root.plans[2], root.plans[0]])
            compare(findChild(page, "payButton").text, "立即以28元充值") // a new page
            compare(TestSupport.requestedPaths().filter(p => p.endsWith("goodList")).length, 2)
            panel.sheet.close()
            tryVerify(() => panel.sheet === null)
        }

        function test_two_plans() {
            const panel = makePanel("29天")
            const page = openSheet(panel, root.plans.slice(0, 2))
            const empty = card(page, 2)
            compare(findChild(empty, "price").text, "")
            verify(!findChild(empty, "pill").visible)
            verify(!empty.enabled)
            mouseClick(empty)
            compare(page.packageState.selectedIndex, 0)
            verify(plain(page, 2))
            compare(findChild(page, "payButton").text, "立即以30元充值")
            panel.sheet.close()
            tryVerify(() => panel.sheet === null)
        }

        function test_list_failure() {
            const panel = makePanel("29天")
            TestSupport.expect("GET", "/ssr-pay-order/goodList", 500, "服务器繁忙")
            mouseClick(findChild(panel, "rechargeButton"))
            tryVerify(() => panel.sheet !== null && panel.sheet.opened)
            const page = panel.sheet.contentItem
            tryCompare(findChild(page, "loadError"), "text", "服务器繁忙")
            verify(!findChild(page, "payButton").enabled)

            TestSupport.expect("GET", "/ssr-pay-order/goodList", 200, "", root.plans)
            mouseClick(findByText(page, "重新获取"))
            tryCompare(findChild(page, "payButton"), "text", "立即以30元充值")
            verify(findChild(page, "payButton").enabled)
            verify(!findChild(page, "loadError").visible)
            panel.sheet.close()
            tryVerify(() => panel.sheet === null)
        }

        function test_order_failure() {
            const panel = makePanel("29天")
            const page = openSheet(panel, root.plans)
            const before = TestSupport.openedUrls().length
            TestSupport.expect("GET", "/ssr-pay-order/recharge2/1", 500, "订单创建失败")
            mouseClick(findChild(page, "payButton"))
            tryCompare(Toast, "kind", Toast.Error)
            compare(Toast.text, "订单创建失败")
            compare(TestSupport.openedUrls().length, before)
            verify(findChild(page, "payButton").enabled)
            panel.sheet.close()
            tryVerify(() => panel.sheet === null)
        }
    }
}
