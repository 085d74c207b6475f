import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Vorlune
import VorluneTest

// The overlay, the dialogs and the route stack of the app root.
Item {
    id: root
    width: 480
    height: 860

    // A control behind the dialogs, holding the keyboard when one opens.
    Button {
        id: behind
        y: 400
        text: "退出"
        property bool pressed_: false
        onClicked: pressed_ = true
    }
    OverlayHost { id: overlay; anchors.fill: parent }
    DialogHost { id: dialogs; anchors.fill: parent }

    function findByText(item, text) {
        if (!item)
            return null
        if (item.text === text && item.visible)
            return item
        const kids = item.children || []
        for (let i = 0; i < kids.length; ++i) {
            const found = findByText(kids[i], text)
            if (found)
                return found
        }
        return null
    }

    TestCase {
        name: "Shell"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            Toast.dismiss()
        }

        function test_overlay() {
            const box = findChild(overlay, "toastBox")
            compare(box.opacity, 0)
            Toast.showBusy("正在获取线路信息中...")
            tryCompare(box, "opacity", 1)
            verify(findByText(box, "正在获取线路信息中..."))
            // showing anything replaces what is shown
            Toast.showSuccess("已为您切换至【hk】线路")
            verify(findByText(box, "已为您切换至【hk】线路"))
            verify(!findByText(box, "正在获取线路信息中..."))
            // a notice goes by itself after two seconds
            wait(1500)
            compare(box.opacity, 1)
            tryCompare(box, "opacity", 0, 2000)
            verify(!overlay.enabled) // never takes input
        }

        function test_confirm_data() {
            return [
                { tag: "确定", press: "确定", choice: 1 },
                { tag: "取消", press: "取消", choice: 0 },
                { tag: "outside", press: "", choice: 0 },
            ]
        }
        function test_confirm(data) {
            TestSupport.confirm("确认退出登录账号吗？")
            tryVerify(() => dialogs.current !== null && dialogs.current.opened)
            const dialog = dialogs.current
            verify(findByText(dialog.contentItem, "提示"))
            verify(findByText(dialog.contentItem, "确认退出登录账号吗？"))
            if (data.press)
                mouseClick(findByText(dialog.contentItem, data.press))
            else
                mouseClick(root, 5, 5) // the dimmed area
            tryCompare(TestSupport, "lastChoice", data.choice)
            tryVerify(() => dialogs.current === null)
        }

        function inside(popup, item) {
            for (let i = item; i; i = i.parent)
                if (i === popup.contentItem.parent)
                    return true
            return false
        }

        // A dialog holds the keyboard: Esc gives its cancel answer, Enter its confirm answer;
        // any other key reaches neither it nor the control behind. null: the dialog stays open.
        function test_dialog_keys_data() {
            const confirm = DialogService.Confirm, alert = DialogService.Alert
            const sheet = DialogService.ActionSheet, link = DialogService.Link
            return [
                { tag: "confirm, Esc", kind: confirm, key: Qt.Key_Escape, answer: -1 },
                { tag: "confirm, Return", kind: confirm, key: Qt.Key_Return, answer: 1 },
                { tag: "confirm, keypad Enter", kind: confirm, key: Qt.Key_Enter, keypad: true, answer: 1 },
                { tag: "confirm, Space", kind: confirm, key: Qt.Key_Space, answer: null },
                { tag: "alert, Esc", kind: alert, key: Qt.Key_Escape, answer: -1 },
                { tag: "alert, Return", kind: alert, key: Qt.Key_Return, answer: 0 },
                { tag: "alert, keypad Enter", kind: alert, key: Qt.Key_Enter, keypad: true, answer: 0 },
                { tag: "alert, Space", kind: alert, key: Qt.Key_Space, answer: null },
                { tag: "action sheet, Esc", kind: sheet, key: Qt.Key_Escape, answer: -1 },
                { tag: "action sheet, Return", kind: sheet, key: Qt.Key_Return, answer: null },
                { tag: "action sheet, Space", kind: sheet, key: Qt.Key_Space, answer: null },
                { tag: "link, Esc", kind: link, key: Qt.Key_Escape, answer: -1 },
                { tag: "link, Return", kind: link, key: Qt.Key_Return, answer: 1 },
                { tag: "link, Space", kind: link, key: Qt.Key_Space, answer: null },
            ]
        }
        function test_dialog_keys(data) {
            behind.forceActiveFocus()
            behind.pressed_ = false
            TestSupport.ask(data.kind)
            tryVerify(() => dialogs.current !== null && dialogs.current.opened)
            const dialog = dialogs.current
            verify(inside(dialog, root.Window.activeFocusItem), "the dialog takes the keyboard")
            keyClick(data.key, data.keypad ? Qt.KeypadModifier : Qt.NoModifier)
            if (data.answer === null) {
                verify(dialog.opened && !dialog.answered)
                mouseClick(root, 5, 5) // the dimmed area
                tryCompare(TestSupport, "lastChoice", -1)
            } else {
                tryCompare(TestSupport, "lastChoice", data.answer)
            }
            tryVerify(() => dialogs.current === null)
            verify(!behind.pressed_, "the control behind the dialog was pressed")
        }

        // Tab and Backtab go round the dialog's own buttons; Space presses the one in focus.
        function test_tab_stays_in_the_dialog() {
            behind.forceActiveFocus()
            behind.pressed_ = false
            TestSupport.ask(DialogService.Confirm)
            tryVerify(() => dialogs.current !== null && dialogs.current.opened)
            const dialog = dialogs.current
            const order = []
            for (let i = 0; i < 4; ++i) {
                keyClick(Qt.Key_Tab)
                verify(inside(dialog, root.Window.activeFocusItem), "Tab left the dialog")
                order.push(root.Window.activeFocusItem.text)
            }
            compare(order, ["取消", "确定", "取消", "确定"])
            keyClick(Qt.Key_Backtab)
            compare(root.Window.activeFocusItem.text, "取消")
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Space)
            tryCompare(TestSupport, "lastChoice", 1)
            tryVerify(() => dialogs.current === null)
            verify(!behind.pressed_)
        }

        // The wash of a control in focus lies on the control, not in the window's corner (where
        // the software renderer draws the style's ripple).
        function test_focus_wash_is_drawn_on_the_control() {
            TestSupport.ask(DialogService.Confirm)
            tryVerify(() => dialogs.current !== null && dialogs.current.opened)
            waitForRendering(root)
            const before = grabImage(root)
            keyClick(Qt.Key_Tab)
            const button = root.Window.activeFocusItem
            compare(button.text, "取消")
            tryCompare(findChild(button.background, "wash"), "opacity", 1)
            waitForRendering(root)
            const after = grabImage(root)
            const edge = button.mapToItem(root, 4, button.height / 2)
            verify(!near(after.pixel(edge.x, edge.y), before.pixel(edge.x, edge.y)), "no wash on the button")
            for (const p of [[2, 2], [20, 10], [40, 20]])
                verify(near(after.pixel(p[0], p[1]), before.pixel(p[0], p[1])), "a wash in the corner at " + p)
            keyClick(Qt.Key_Escape)
            tryVerify(() => dialogs.current === null)
        }

        // An address no browser took: shown to select, and copied by its button.
        function test_link_is_offered_to_copy() {
            TestSupport.ask(DialogService.Link)
            tryVerify(() => dialogs.current !== null && dialogs.current.opened)
            const dialog = dialogs.current
            verify(findByText(dialog.contentItem, "无法打开浏览器"))
            const address = findChild(dialog.contentItem, "linkAddress")
            compare(address.text, "http://127.0.0.1:9/pay/abc")
            verify(address.readOnly && address.selectByMouse)
            mouseClick(findByText(dialog.contentItem, "复制链接"))
            tryCompare(TestSupport, "lastChoice", 1)
            tryVerify(() => dialogs.current === null)
            const field = createTemporaryObject(pasteField, root)
            field.paste()
            compare(field.text, "http://127.0.0.1:9/pay/abc")
        }

        function near(a, b) {
            const d = 4 / 255
            return Math.abs(a.r - b.r) < d && Math.abs(a.g - b.g) < d && Math.abs(a.b - b.b) < d
        }

        // These tests draw with the software renderer, which cannot draw the style's effect
        // layers: a card or button drawn through one would leave only its text.
        function test_cards_with_depth_are_drawn() {
            TestSupport.confirm("确认退出登录账号吗？")
            tryVerify(() => dialogs.current !== null && dialogs.current.opened)
            const card = dialogs.current.background
            waitForRendering(root)
            const corner = card.mapToItem(root, 3, card.height - 3)
            const shot = grabImage(root)
            verify(near(shot.pixel(corner.x, corner.y), dialogs.current.Material.dialogColor),
                   String(shot.pixel(corner.x, corner.y)))
            mouseClick(root, 5, 5)
            tryVerify(() => dialogs.current === null)

            const button = createTemporaryObject(raisedButton, root)
            waitForRendering(button)
            const inside = grabImage(button).pixel(4, button.height / 2)
            verify(near(inside, Qt.color("#2D2D2D")), String(inside))
        }
    }

    Component { id: pasteField; TextField {} }
    Component {
        id: raisedButton
        BusyButton { width: 200; height: 48 }
    }
}
