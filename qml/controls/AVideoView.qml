import QtQuick 2.15
import QtMultimedia 5.15
import BCQmlRenderView 1.0
import cpu.macRender.image 1.0
import "VideoSupport.js" as VideoSupport

// One participant's tile: the video a provider renders into, the avatar while there is none,
// a name bar and a microphone badge.
Rectangle {
    id: tile
    color: "#dddddd"
    clip: true

    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    readonly property int roleStudent: 2

    property int role: 0
    property int uid: 0
    property string agoraId: ""
    property string iliveId: ""
    property string trtcId: ""
    property string zgrtcId: ""
    property string name: ""
    property bool isOnline: false
    property bool isShowBackground: true
    // Fixed at creation: the providers keep the item they were given.
    readonly property bool isUseGpuRender: !VideoSupport.isSoftRender(typeof cppConfigFile !== "undefined" ? cppConfigFile : null)
    property bool isInfoBarShow: false
    property alias infoBar: infoBar
    property bool isMicViewShow: false
    // The badge's level view; null while the platform offers none.
    property var micView: null
    property alias m_videoWidget: videoWidget
    property alias m_imageWidget: imageWidget

    // Turn and mirror of the video (not of the avatar), set by the window.
    property int videoAngle: 0
    property bool videoMirror: false

    readonly property string avatarSource: role === roleStudent
        ? (isOnline ? "qrc:/images/video/stu_himg_online.svg" : "qrc:/images/video/stu_himg_offline.svg")
        : (isOnline ? "qrc:/images/video/tea_himg_online.svg" : "qrc:/images/video/tea_himg_offline.svg")

    function get_frameWidget() { return isUseGpuRender ? videoWidget : imageWidget }
    function get_frameWidgetFlag() { return isUseGpuRender ? "GPU" : 0 }
    function flushView() {
        var item = get_frameWidget()
        item.flushFirstView()
        item.flushFirstView(avatarSource, placeholder.width, placeholder.height)
    }

    // The picture keeps clear of the name bar, so a small tile shows all of it.
    Item {
        id: videoLayer
        objectName: "videoLayer"
        width: parent.width
        height: tile.isInfoBarShow ? parent.height - infoBar.height : parent.height
        visible: !tile.isShowBackground
        readonly property int angle: tile.isShowBackground ? 0 : tile.videoAngle
        rotation: angle
        scale: angle % 180 !== 0 ? 0.75 : 1
        transform: [
            Rotation {
                origin.x: videoLayer.width / 2
                origin.y: videoLayer.height / 2
                axis { x: 1; y: 0; z: 0 }
                angle: tile.videoMirror && !tile.isShowBackground ? 180 : 0
            },
            Rotation {
                origin.x: videoLayer.width / 2
                origin.y: videoLayer.height / 2
                angle: tile.videoMirror && !tile.isShowBackground ? 180 : 0
            }
        ]

        BCQmlRenderView {
            id: videoWidget
            objectName: "videoWidget"
            anchors.fill: parent
            visible: tile.isUseGpuRender
        }
        VideoOutput {
            anchors.fill: parent
            source: videoWidget
            fillMode: VideoOutput.Stretch
            visible: tile.isUseGpuRender
        }
        XImageView {
            id: imageWidget
            objectName: "imageWidget"
            anchors.fill: parent
            mWidth: videoLayer.width
            mHeight: videoLayer.height
            visible: !tile.isUseGpuRender
        }
    }

    Image {
        id: placeholder
        objectName: "placeholder"
        visible: tile.isShowBackground
        source: tile.avatarSource
        anchors.horizontalCenter: parent.horizontalCenter
        y: ((tile.isInfoBarShow ? tile.height - infoBar.height : tile.height) - height) / 2
        sourceSize.width: side
        sourceSize.height: side
        width: side
        height: side
        // Halved where the full size does not fit above the name bar.
        readonly property real side: 100 * tile.zoom > (tile.isInfoBarShow ? tile.height - infoBar.height : tile.height)
                                     ? 50 * tile.zoom : 100 * tile.zoom
    }

    Rectangle {
        id: micCircle
        objectName: "micBadge"
        width: 25 * tile.zoom
        height: width
        radius: width / 2
        color: "grey"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 10
        anchors.rightMargin: 10
        visible: tile.isMicViewShow
        Component.onCompleted: {
            var view = VideoSupport.createOptional("MicVolumeView", "1.0", micCircle,
                                                   { "width": 20 * tile.zoom, "height": 20 * tile.zoom },
                                                   typeof cppLog !== "undefined" ? cppLog : null)
            if (view) {
                view.anchors.centerIn = micCircle
                tile.micView = view
            }
        }
    }

    Rectangle {
        id: infoBar
        objectName: "infoBar"
        anchors.bottom: parent.bottom
        width: parent.width
        height: 20 * tile.zoom
        color: tile.isOnline ? "#F26355" : "#AAAAAA"
        visible: tile.isInfoBarShow
        // The name gives way to the state text: cut short rather than run into it.
        Text {
            objectName: "nameText"
            width: Math.min(75 * tile.zoom, stateText.x - 8 * tile.zoom)
            height: parent.height
            text: tile.name
            color: "white"
            font.pixelSize: 14 * tile.zoom
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        Text {
            id: stateText
            objectName: "stateText"
            anchors.right: parent.right
            anchors.rightMargin: 20 * tile.zoom
            anchors.verticalCenter: parent.verticalCenter
            text: tile.isOnline ? qsTr("online") : qsTr("offline")
            color: tile.isOnline ? "white" : "#DDDDDD"
            font.pixelSize: 12 * tile.zoom
        }
    }
}
