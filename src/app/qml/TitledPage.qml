import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vorlune
import "widgets"

// A secondary page with a grey title bar, a back arrow and the window buttons.
Page {
    id: page

    header: ToolBar {
        // The bar's children are anchored, so they give it no height of its own.
        background: Rectangle { implicitHeight: 56; color: Constants.kGrayColor }
        WindowStrip { anchors.fill: parent }
        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: 80
            ToolButton {
                id: back
                objectName: "backButton"
                background: ToolWash { control: back }
                // Only over another screen: at the bottom of the stack there is nowhere to go back to.
                visible: page.StackView.index !== 0
                Accessible.name: "返回"
                contentItem: Icon { name: "arrow_back"; color: "white"; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                onClicked: Navigator.pop()
            }
            Label {
                id: titleLabel
                text: page.title
                color: "white"
                font.pixelSize: 20
                Layout.fillWidth: true
                Layout.leftMargin: page.StackView.index !== 0 ? 0 : 16
            }
        }
    }
}
