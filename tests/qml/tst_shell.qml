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

    Component {
        id: raisedButton
        BusyButton { width: 200; height: 48 }
    }
}
