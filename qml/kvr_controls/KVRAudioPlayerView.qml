import QtQuick 2.15
import QtQuick.Window 2.15
import "../controls"

// Plays an MP3 file into the class through the provider in use.
Rectangle {
    id: view
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1

    // KVRUserInfo: gives the provider in use.
    property var userInfo: null
    property string filePath: ""
    property bool isPlaying: false
    property int totalTime: -1
    readonly property alias slider: timeSlider
    readonly property alias positionTimer: posTimer

    signal volumePos(real x, real y)
    signal volumeHide()

    // Values of KVRUserInfo's media types.
    readonly property int mediaILive: 1
    readonly property int mediaAgora: 2
    readonly property int mediaTRtc: 3
    readonly property int mediaZgRtc: 4

    color: "#808080"
    visible: false
    state: "play"
    states: [
        State { name: "play"; PropertyChanges { target: playImage; source: "qrc:/images/player/icon_player_play.svg" } },
        State { name: "pause"; PropertyChanges { target: playImage; source: "qrc:/images/player/icon_player_pause.svg" } }
    ]

    function _log(kind, text) { if (typeof cppLog !== "undefined" && cppLog) cppLog[kind](text) }
    property var _absentSaid: ({})
    // The provider in use, or null: none in use is logged with the action's own line; a
    // provider object missing from this build is logged once.
    function _engine(unknownText) {
        var type = userInfo ? userInfo.getUseMediaType() : 0
        var name = ({ 1: "iliveEngine", 2: "agoraEngine", 3: "trtcEngine", 4: "zgRtcEngine" })[type]
        if (!name) {
            _log("otherError", unknownText)
            return null
        }
        var e = null
        switch (type) {
        case mediaILive: e = typeof iliveEngine !== "undefined" ? iliveEngine : null; break
        case mediaAgora: e = typeof agoraEngine !== "undefined" ? agoraEngine : null; break
        case mediaTRtc: e = typeof trtcEngine !== "undefined" ? trtcEngine : null; break
        case mediaZgRtc: e = typeof zgRtcEngine !== "undefined" ? zgRtcEngine : null; break
        }
        if (!e && !_absentSaid[name]) {
            var said = Object.assign({}, _absentSaid)
            said[name] = true
            _absentSaid = said
            _log("otherWarn", name + " is not available: its calls are skipped")
        }
        return e
    }
    function _call(unknownText, fn, arg) {
        var e = _engine(unknownText)
        if (!e)
            return undefined
        if (typeof e[fn] !== "function") {
            _log("otherError", "missing method media." + fn)
            return undefined
        }
        return arg === undefined ? e[fn]() : e[fn](arg)
    }

    function formatTime(seconds) {
        var s = Math.max(0, Math.floor(Number(seconds) || 0))
        var m = Math.floor(s / 60)
        var r = s % 60
        return (m < 10 ? "0" : "") + m + ":" + (r < 10 ? "0" : "") + r
    }

    function setTitle(name) { fileName.text = name }

    function stopMedia() {
        posTimer.stop()
        state = "play"
        // Nothing to stop when nothing plays; a provider that just joined has no file.
        if (isPlaying)
            _call("stop unknow media type", "stopMedia")
        isPlaying = false
        totalTime = -1
        timeSlider.to = 100
        timeSlider.value = 0
        elapsed.text = "00:00"
        total.text = "00:00"
        fileName.text = ""
    }

    function close() {
        stopMedia()
        visible = false
        volumeHide()
    }

    function playClicked() {
        if (state === "play") {
            state = "pause"
            if (!isPlaying) {
                isPlaying = true
                _call("play unknow media type", "playMedia", filePath)
            } else {
                _call("resume unknow media type", "resumeMedia")
            }
            posTimer.start()
        } else {
            state = "play"
            _call("puase unknow media type", "pauseMedia")
            posTimer.stop()
        }
    }

    function tick() {
        var r = _call("timer unknow media type", "getCurrentPos")
        if (!r || r.length < 2)
            return
        var length = parseInt(r[0], 10)
        var pos = parseInt(r[1], 10)
        if (isNaN(length) || isNaN(pos))
            return
        // A length of 0 means the kit does not know it yet: read it again at the next tick.
        if (totalTime === -1 && length > 0) {
            totalTime = length
            timeSlider.to = length
            total.text = formatTime(length)
        }
        // Providers may report a position past the length or skip the last second, and one
        // that has let go of the ended file reports a length of 0 again.
        if (totalTime > 0 && (pos >= totalTime || length === 0)) {
            timeSlider.value = totalTime
            elapsed.text = formatTime(totalTime)
            posTimer.stop()
            state = "play"
            _call("stop unknow media type", "stopMedia")
            isPlaying = false
            return
        }
        timeSlider.value = pos
        elapsed.text = formatTime(pos)
    }

    function sliderPressed() {
        if (isPlaying)
            posTimer.stop()
    }
    function sliderMoved() {
        if (!isPlaying) {
            timeSlider.value = 0
            return
        }
        elapsed.text = formatTime(timeSlider.value)
    }
    function sliderReleased() {
        if (!isPlaying)
            return
        var type = userInfo ? userInfo.getUseMediaType() : 0
        var pos = Math.floor(timeSlider.value)
        // A file the user paused stays paused after the seek.
        var playing = state === "pause"
        _call("drag unknow media type", "pauseMedia")
        _call("drag unknow media type", "seekMedia", type === mediaILive ? pos : pos * 1000)
        if (playing) {
            _call("drag unknow media type", "resumeMedia")
            posTimer.start()
        }
    }

    Timer {
        id: posTimer
        interval: 1000
        repeat: true
        onTriggered: view.tick()
    }

    // Dragging the bar moves its window.
    MouseArea {
        property point pressPoint
        anchors.fill: parent
        onPressed: pressPoint = Qt.point(mouse.x, mouse.y)
        onPositionChanged: {
            var w = view.Window.window
            if (w) {
                w.x += mouse.x - pressPoint.x
                w.y += mouse.y - pressPoint.y
            }
            view.volumeHide()
        }
    }

    Text {
        id: fileName
        objectName: "playerFileName"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 6 * view.zoom
        width: parent.width - 20 * view.zoom
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideMiddle
        font.pixelSize: 12 * view.zoom
        color: "white"
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: fileName.bottom
        anchors.topMargin: 4 * view.zoom
        height: 16 * view.zoom
        spacing: 6 * view.zoom

        Image {
            id: playImage
            objectName: "playerPlay"
            width: 12 * view.zoom
            height: 14 * view.zoom
            anchors.verticalCenter: parent.verticalCenter
            MouseArea { anchors.fill: parent; anchors.margins: -4 * view.zoom; onClicked: view.playClicked() }
        }
        Rectangle { width: 1; height: 12 * view.zoom; color: "#AAAAAA"; anchors.verticalCenter: parent.verticalCenter }
        Text {
            id: elapsed
            objectName: "playerElapsed"
            anchors.verticalCenter: parent.verticalCenter
            text: "00:00"
            font.pixelSize: 12 * view.zoom
            color: "#DDDDDD"
        }
        BCSlider {
            id: timeSlider
            objectName: "playerSlider"
            anchors.verticalCenter: parent.verticalCenter
            sliderWidth: 100 * view.zoom
            sliderHeight: 2 * view.zoom
            from: 0
            to: 100
            value: 0
            onPressedChanged: pressed ? view.sliderPressed() : view.sliderReleased()
            onMoved: view.sliderMoved()
        }
        Text {
            id: total
            objectName: "playerTotal"
            anchors.verticalCenter: parent.verticalCenter
            text: "00:00"
            font.pixelSize: 12 * view.zoom
            color: "#DDDDDD"
        }
        Image {
            id: volumeIcon
            objectName: "playerVolume"
            visible: false
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/images/player/icon_player_volume.svg"
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    var p = volumeIcon.mapToItem(view, 0, 0)
                    view.volumePos(p.x, p.y)
                }
            }
        }
        BCImageButton {
            objectName: "playerClose"
            anchors.verticalCenter: parent.verticalCenter
            width: 12 * view.zoom
            height: 12 * view.zoom
            defaultImageSource: "qrc:/images/player/icon_player_close.svg"
            hoverImageSource: "qrc:/images/player/icon_player_close.svg"
            pressedImageSource: "qrc:/images/player/icon_player_close.svg"
            onClicked: view.close()
        }
    }
}
