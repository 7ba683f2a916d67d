import QtQuick 2.15
import QtQuick.Window 2.15
import QtMultimedia 5.15
import BCQmlRenderView 1.0
import cpu.macRender.image 1.0
import "../controls/VideoSupport.js" as VideoSupport

// Novice class: the local camera preview alone.
Window {
    id: win
    color: "transparent"
    visible: false

    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    readonly property var log: typeof cppLog !== "undefined" ? cppLog : null
    readonly property bool isUseGpuRender: !VideoSupport.isSoftRender(typeof cppConfigFile !== "undefined" ? cppConfigFile : null)

    property int originWidth: 240
    property int originHeight: 180
    width: 240 * zoom
    height: 180 * zoom

    property var list: []
    property var selfView: null
    property var remoteView: null
    // The device back-end; tests may set their own.
    property var device: null

    function resetPosition(p_width, p_y) {
        x = p_width - width - 10 * zoom
        y = p_y + 70 * zoom
    }
    function setUserRole(role) {}
    function updateBackgroundShow(index, flag) {}
    function updateOnline(index, flag) {}
    function previewItem() { return isUseGpuRender ? previewVideo : previewImage }
    function flushView() {
        var item = previewItem()
        item.flushFirstView()
        item.flushFirstView("qrc:/images/video/tea_himg_online.svg", 100 * zoom, 100 * zoom)
    }
    // The camera frames of the device back-end go to the preview item.
    function registerPreview() {
        if (typeof cppGenerate === "undefined" || !cppGenerate) {
            VideoSupport.sayOnce("cppGenerate", log, "cppGenerate not available, camera preview not shown")
            return
        }
        if (isUseGpuRender)
            cppGenerate.setRenderView(previewVideo)
        else
            cppGenerate.setRenderImageView(previewImage)
    }
    function changeCameraSatus(action) {
        if (!device) {
            VideoSupport.sayOnce("BCDevice", log, "BCDevice not available")
            return
        }
        if (action) {
            device.getCameras()
            device.startCamera(cppConfigFile.getCameraIndex())
            // A camera start may rebuild the device-test preview target; take the frames back.
            registerPreview()
        } else {
            device.stopAll()
            flushView()
        }
    }
    function closeCamera() {
        if (device)
            device.stopAll()
        else
            VideoSupport.sayOnce("BCDevice", log, "BCDevice not available")
        flushView()
    }

    Component.onCompleted: {
        if (!device)
            device = VideoSupport.singleton("BCDevice", win, log)
        registerPreview()
    }

    Rectangle {
        anchors.fill: parent
        color: "grey"
        BCQmlRenderView {
            id: previewVideo
            objectName: "previewVideo"
            anchors.fill: parent
            visible: win.isUseGpuRender
        }
        VideoOutput {
            id: previewOutput
            objectName: "previewOutput"
            anchors.fill: parent
            source: previewVideo
            fillMode: VideoOutput.Stretch
            visible: win.isUseGpuRender
        }
        XImageView {
            id: previewImage
            objectName: "previewImage"
            anchors.fill: parent
            mWidth: win.width
            mHeight: win.height
            visible: !win.isUseGpuRender
        }
        Connections {
            target: previewVideo
            function onSetRotate(rotation) { previewOutput.orientation = rotation }
        }
    }

    VideoWindowDrag {
        window: win
    }
}
