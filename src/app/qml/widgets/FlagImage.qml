import QtQuick
import Vorlune

// A line's flag by asset key ("assets/flags/hk.png"), drawn at twice its 16 × 11 pixels without
// smoothing so it stays crisp. A name without a flag, or a file that does not load, shows a grey
// globe instead of a broken image. Decorative: the line's name is always written beside it.
Item {
    id: flag
    property string key
    readonly property bool shown: key !== "" && Constants.assetExists(key) && image.status !== Image.Error

    implicitWidth: 32
    implicitHeight: 22
    Accessible.ignored: true

    Image {
        id: image
        objectName: "flagPicture"
        anchors.fill: parent
        visible: flag.shown
        source: flag.key !== "" && Constants.assetExists(flag.key) ? Constants.assetUrl(flag.key) : ""
        fillMode: Image.PreserveAspectFit
        smooth: false
        Accessible.ignored: true
    }
    Icon {
        objectName: "flagFallback"
        anchors.centerIn: parent
        visible: !flag.shown
        name: "public"
        size: 20
        color: "#FF9E9E9E"
    }
}
