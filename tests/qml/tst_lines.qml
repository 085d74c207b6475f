import QtQuick
import QtQuick.Controls
import QtTest
import Vorlune
import VorluneTest

// The line list page, the recent-lines panel and the location selector against the fake service.
Item {
    id: root
    width: 480
    height: 860

    Component { id: listPage; ServerListPage { anchors.fill: parent } }
    Component { id: panelComponent; RecentConnection { width: 480 } }
    Component { id: selector; SelectLocation { width: 420 } }
    Component { id: app; Main {} }

    SignalSpy { id: navigation; target: Navigator; signalName: "requested" }

    function line(id, name, region, count, extra) {
        const o = { id: id, lineName: name, lineRegion: region, userCount: count,
                    ssrAddress: name + ".example.test", tags: "a,b", status: 1 }
        for (const k in extra)
            o[k] = extra[k]
        return o
    }
    readonly property var threeLines: [line(11, "hk", "香港 01", 8), line(12, "jp", "日本 01", 0),
                                       line(13, "zz", "未知 01", 3, { status: -1 })]

    function all(item, name, found) {
        found = found || []
        if (item.objectName === name)
            found.push(item)
        for (let i = 0; i < item.children.length; ++i)
            all(item.children[i], name, found)
        return found
    }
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

    // The cards of a list or strip once laid out (positioners place them after they are made).
    function placed(parentItem, name, count) {
        const cards = all(parentItem, name)
        if (cards.length !== count)
            return null
        for (let i = 1; i < cards.length; ++i) {
            const a = cards[i - 1].mapToItem(null, 0, 0), b = cards[i].mapToItem(null, 0, 0)
            if (b.x <= a.x && b.y <= a.y)
                return null
        }
        return cards
    }

    TestCase {
        name: "Lines"
        when: windowShown

        function waitPlaced(item, count) {
            let cards = null
            tryVerify(() => (cards = root.placed(item, "lineCard", count)) !== null)
            return cards
        }

        function init() {
            failOnWarning(/.*/)
            TestSupport.resetService()
            TestSupport.clearStorage()
            Toast.dismiss()
            navigation.clear()
        }
        // Other panels of the home screen make their own calls; only the lines calls are checked.
        function linesCalls(paths) { return paths.filter(p => p.includes("/ssr-line/")) }
        function cleanup() {
            compare(linesCalls(TestSupport.unexpected()), [])
        }

        function test_list_page_cards_and_choice() {
            const bad = line(20, "xx", "坏", 1)
            delete bad.lineName
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", [threeLines[0], bad, threeLines[1], threeLines[2]])
            const page = createTemporaryObject(listPage, root)
            compare(Toast.kind, Toast.Busy)
            compare(Toast.text, "线路信息查询中...")
            tryVerify(() => page.listState.cards.length === 3)
            compare(Toast.kind, Toast.None)
            verify(visibleText(page, "节点列表"))
            verify(findChild(page, "marqueeText").text.startsWith("线路延迟情况仅提供参考"))

            const cards = waitPlaced(page, 3)
            compare(findChild(cards[0], "countLabel").text, "【8人】")
            compare(findChild(cards[1], "countLabel").text, "【0人】")
            compare(findChild(cards[1], "nameLabel").text, "jp")
            compare(findChild(cards[1], "regionLabel").text, " - 日本 01")
            // a known flag is drawn; a name without one gets the neutral globe, never a broken image
            verify(findChild(cards[0], "flagPicture").visible)
            compare(findChild(cards[0], "flagPicture").status, Image.Ready)
            verify(!findChild(cards[0], "flagFallback").visible)
            verify(!findChild(cards[2], "flagPicture").visible)
            verify(findChild(cards[2], "flagFallback").visible)
            compare(findChild(page, "refreshLines").Accessible.name, "刷新")

            mouseClick(findChild(cards[1], "chooseButton"))
            compare(TestSupport.storage("defLine"), "jp.example.test")
            compare(TestSupport.storage("defLineId"), "12")
            compare(TestSupport.storage("defRegion"), "jp-日本 01")
            compare(navigation.count, 1)
            compare(navigation.signalArguments[0][0], Navigator.Pop)
            compare(Toast.kind, Toast.Success)
            compare(Toast.text, "已为您切换至【jp】加速节点")
        }

        function test_refresh_twice_shows_the_latest_lines_once() {
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", threeLines)
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", [line(14, "sg", "新加坡", 2), line(15, "tw", "台湾", 4)])
            const page = createTemporaryObject(listPage, root)
            tryVerify(() => TestSupport.requestedPaths().length === 1) // keeps the answers in order
            mouseClick(findChild(page, "refreshLines"))
            tryVerify(() => TestSupport.allAnswered())
            tryVerify(() => all(page, "nameLabel").map(l => l.text).join() === "sg,tw")
        }

        function test_empty_answer_shows_only_the_notice() {
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", [])
            const page = createTemporaryObject(listPage, root)
            tryVerify(() => TestSupport.allAnswered())
            tryCompare(Toast, "kind", Toast.None)
            verify(findChild(page, "marqueeText").visible)
            compare(all(page, "lineCard").length, 0)
        }

        function test_panel_looks_data() {
            return [
                { tag: "connected, marked", connected: true, index: 1, card: "#ffffffff", shadow: 3, name: "#ff000000", count: "#ff1abb1d", check: true, header: "#ff2d2d2d" },
                { tag: "connected, not marked", connected: true, index: 0, card: "#15000000", shadow: 0, name: "#ff2d2d2d", count: "#ff000000", check: false, header: "#ff2d2d2d" },
                { tag: "off, marked", connected: false, index: 1, card: "#ff9e9e9e", shadow: 0, name: "#ffffffff", count: "#fffbc02d", check: false, header: "#ffbdbdbd" },
                { tag: "off, not marked", connected: false, index: 0, card: "#ff373737", shadow: 0, name: "#ffffffff", count: "#fffbc02d", check: false, header: "#ffbdbdbd" },
            ]
        }
        function test_panel_looks(data) {
            TestSupport.setStorage("defLineId", "12")
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", threeLines)
            const panel = createTemporaryObject(panelComponent, root)
            TestSupport.setConnectedLook(panel.lineState, !data.connected)
            tryVerify(() => panel.lineState.cardModel.rowCount() === 3)
            const before = waitPlaced(panel, 3)
            // the look changes on the cards there are: none is built anew (the strip stays smooth)
            TestSupport.setConnectedLook(panel.lineState, data.connected)
            const card = all(panel, "lineCard")[data.index]
            verify(card === before[data.index])
            verify(Qt.colorEqual(findChild(card, "cardBackground").color, data.card))
            compare(findChild(card, "cardBackground").depth, data.shadow)
            verify(Qt.colorEqual(findChild(card, "titleLabel").color, data.name))
            const count = findChild(card, "countLabel")
            verify(Qt.colorEqual(count.color, data.count))
            compare(count.font.bold, data.check)
            compare(findChild(card, "checkIcon").visible, data.check)
            verify(Qt.colorEqual(findChild(panel, "linesTitle").color, data.header))
            verify(Qt.colorEqual(findChild(panel, "linesHint").color, data.header))
            compare(findChild(panel, "refreshLines").Accessible.name, "刷新")
        }

        function test_panel_card_rows() {
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", threeLines)
            const panel = createTemporaryObject(panelComponent, root)
            tryVerify(() => panel.lineState.cardModel.rowCount() === 3)
            const cards = all(panel, "lineCard")
            compare(findChild(cards[1], "titleLabel").text, "jp-日本 01")
            compare(findChild(cards[1], "countLabel").text, " [ 0人正在连接 ]")
            verify(!findChild(cards[0], "abnormalLabel").visible)
            const abnormal = findChild(cards[2], "abnormalLabel")
            verify(abnormal.visible)
            compare(abnormal.text, "异常")
            verify(abnormal.font.bold)
            verify(Qt.colorEqual(abnormal.color, "#fff44336"))
            compare(cards[1].Accessible.name, "jp-日本 01")

            // a mouse wheel turns the strip to the cards beyond the window's edge
            const strip = findChild(panel, "lineStrip")
            tryVerify(() => strip.contentWidth > strip.width) // the row is laid out after its cards
            mouseWheel(strip, 100, 50, 0, -120)
            tryVerify(() => strip.contentX > 0)
        }

        function test_panel_click_while_connected_is_refused() {
            TestSupport.setStorage("defLineId", "11")
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", threeLines)
            const panel = createTemporaryObject(panelComponent, root)
            TestSupport.setConnectedLook(panel.lineState, true)
            tryVerify(() => panel.lineState.cardModel.rowCount() === 3)
            mouseClick(waitPlaced(panel, 3)[1])
            compare(Toast.kind, Toast.Info)
            compare(Toast.text, "请先断开VPN以后再切换节点！")
            verify(all(panel, "lineCard")[0].marked)
            verify(!all(panel, "lineCard")[1].marked)
            compare(TestSupport.storage("defLineId"), "11")
            compare(TestSupport.storage("defLine"), undefined)
        }

        function test_panel_click_marks_and_stores() {
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", threeLines)
            const panel = createTemporaryObject(panelComponent, root)
            tryVerify(() => panel.lineState.cardModel.rowCount() === 3)
            verify(all(panel, "lineCard").every(c => !c.marked)) // nothing chosen yet
            mouseClick(waitPlaced(panel, 3)[2])
            verify(all(panel, "lineCard")[2].marked)
            compare(TestSupport.storage("defLineId"), "13")
            compare(TestSupport.storage("defRegion"), "zz-未知 01")
            compare(Toast.kind, Toast.Success)
            compare(Toast.text, "已为您切换至【zz】线路")
        }

        function test_panel_refresh_is_never_disabled() {
            TestSupport.setStorage("defLineId", "12")
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", threeLines)
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", [line(12, "jp", "日本 01", 30), line(16, "us", "美国", 1)])
            const panel = createTemporaryObject(panelComponent, root)
            TestSupport.setConnectedLook(panel.lineState, true)
            tryVerify(() => panel.lineState.cardModel.rowCount() === 3)
            const refresh = findChild(panel, "refreshLines")
            verify(refresh.enabled)
            mouseClick(refresh)
            tryVerify(() => panel.lineState.cardModel.rowCount() === 2)
            const cards = all(panel, "lineCard")
            verify(cards[0].marked) // the mark follows the id into the new list
            compare(findChild(cards[0], "countLabel").text, " [ 30人正在连接 ]")
        }

        function test_selector_opens_the_line_list() {
            const bar = createTemporaryObject(selector, root)
            compare(bar.text, " 查看所有加速节点")
            compare(bar.Accessible.name, "查看所有加速节点")
            mouseClick(bar)
            compare(navigation.count, 1)
            compare(navigation.signalArguments[0][0], Navigator.Push)
            compare(navigation.signalArguments[0][1], "/serverList")
        }

        function test_choice_on_the_list_marks_the_home_panel() {
            TestSupport.setStorage("defLineId", "11")
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", threeLines) // the panel
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", threeLines) // the list page
            const window = createTemporaryObject(app, null)
            window.visible = true // laid out and drawn as on the desktop
            const stack = findChild(window.contentItem, "routeStack")
            const panel = findChild(stack.currentItem, "recentConnection")
            tryVerify(() => panel.lineState.cardModel.rowCount() === 3)
            verify(findChild(stack.currentItem, "selectLocation").visible)
            mouseClick(findChild(stack.currentItem, "selectLocation"))
            tryCompare(stack, "busy", false)
            const page = stack.currentItem
            compare(page.objectName, "serverListPage")
            tryVerify(() => page.listState.cards.length === 3)
            tryCompare(Toast, "kind", Toast.None)
            mouseClick(findChild(waitPlaced(page, 3)[2], "chooseButton"))
            tryCompare(stack, "depth", 1)
            tryCompare(stack, "busy", false)
            tryVerify(() => all(panel, "lineCard")[2].marked)
            verify(!all(panel, "lineCard")[0].marked)
            const strip = findChild(panel, "lineStrip") // the marked card, at the edge, is brought into view
            tryVerify(() => strip.contentWidth > strip.width
                      && strip.contentX === strip.originX + strip.contentWidth - strip.width)
            compare(linesCalls(TestSupport.requestedPaths()).length, 2) // marked without reloading the panel
            compare(Toast.text, "已为您切换至【zz】加速节点")
        }

        // Thousands of lines: only the cards in view are made, and the last one can be reached.
        function test_ten_thousand_lines() {
            const many = []
            for (let i = 0; i < 10000; ++i)
                many.push(line(1000 + i, "l" + i, "区域 " + i, i % 50))
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", many)
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", many)
            const page = createTemporaryObject(listPage, root)
            const panel = createTemporaryObject(panelComponent, root)
            tryVerify(() => page.listState.cards.length === 10000 && panel.lineState.cardModel.rowCount() === 10000, 20000)
            for (const view of [findChild(page, "lineCards"), findChild(panel, "lineStrip")]) {
                tryVerify(() => view.count === 10000)
                verify(all(view, "lineCard").length < 60)
                view.positionViewAtEnd()
                tryVerify(() => all(view, "lineCard").some(c => c.Accessible.name === "l9999-区域 9999"
                                                                || (c.modelData !== undefined && c.modelData.name === "l9999")))
            }
            tryCompare(Toast, "kind", Toast.None)
        }

        // A line name is shown as it is: markup in it is neither drawn nor fetched.
        function test_markup_in_a_line_name_stays_text() {
            const markup = "<img src=\"" + TestSupport.serviceUrl() + "/ssr-line/tracker.png\">"
            const lines = [line(11, markup, "<b>香港</b>", 8)]
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", lines)
            TestSupport.expect("GET", "/ssr-line/lines", 200, "", lines)
            const page = createTemporaryObject(listPage, root)
            const panel = createTemporaryObject(panelComponent, root)
            const name = findChild(waitPlaced(page, 1)[0], "nameLabel")
            compare(name.text, markup)
            compare(name.textFormat, Text.PlainText)
            const title = findChild(waitPlaced(panel, 1)[0], "titleLabel")
            compare(title.text, markup + "-<b>香港</b>")
            compare(title.textFormat, Text.PlainText)
            wait(200) // time for an image request, were one made
            compare(TestSupport.requestedPaths().filter(p => p.includes("tracker")), [])
        }
    }
}
