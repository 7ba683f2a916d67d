import QtQuick 2.15
import QtTest 1.15

Item {
    id: host
    width: 600
    height: 200

    // The provider in use, as KVRUserInfo tells it.
    QtObject {
        id: info
        property int type: 0
        function getUseMediaType() { return type }
    }

    TestCase {
        name: "PlayerBar"
        when: windowShown

        property var bar: null
        readonly property var engines: ({ 1: iliveEngine, 2: agoraEngine, 3: trtcEngine, 4: zgRtcEngine })
        readonly property var names: ({ 1: "iliveEngine", 2: "agoraEngine", 3: "trtcEngine", 4: "zgRtcEngine" })

        function init() {
            info.type = 4
            for (var t = 1; t <= 4; ++t)
                engines[t].currentPos = []
            bar = createTemporaryObject(Qt.createComponent("qrc:/kvr_controls/KVRAudioPlayerView.qml"), host,
                                        { userInfo: info, width: 270, height: 50 })
            verify(bar)
            bar.setTitle("tone.mp3")
            bar.filePath = "/tmp/tone.mp3"
            bar.visible = true
            fakeLog.clear()
        }
        function text(name) { return findChild(bar, name).text }

        function test_mm_ss_data() {
            return [{ s: 0, t: "00:00" }, { s: 9, t: "00:09" }, { s: 61, t: "01:01" }, { s: 125, t: "02:05" }, { s: 3599, t: "59:59" }]
        }
        function test_mm_ss(data) { compare(bar.formatTime(data.s), data.t) }

        function test_play_pause_resume_for_each_provider_data() {
            return [{ tag: "ilive", type: 1 }, { tag: "agora", type: 2 }, { tag: "trtc", type: 3 }, { tag: "zego", type: 4 }]
        }
        function test_play_pause_resume_for_each_provider(data) {
            info.type = data.type
            var n = names[data.type]
            mouseClick(findChild(bar, "playerPlay"))
            compare(bar.state, "pause")
            verify(bar.isPlaying && bar.positionTimer.running)
            mouseClick(findChild(bar, "playerPlay"))
            compare(bar.state, "play")
            verify(!bar.positionTimer.running)
            mouseClick(findChild(bar, "playerPlay"))
            compare(fakeLog.calls, [n + ".playMedia(/tmp/tone.mp3)", n + ".pauseMedia", n + ".resumeMedia"])
        }

        // A provider whose position jumps past the length must still end the playback.
        function test_positions_past_the_length_stop_the_file() {
            mouseClick(findChild(bar, "playerPlay"))
            zgRtcEngine.currentPos = ["125", "0"]
            bar.tick()
            compare(bar.totalTime, 125)
            compare(bar.slider.to, 125)
            compare(text("playerTotal"), "02:05")
            zgRtcEngine.currentPos = ["125", "61"]
            bar.tick()
            compare(text("playerElapsed"), "01:01")
            compare(bar.slider.value, 61)
            verify(bar.isPlaying)
            zgRtcEngine.currentPos = ["125", "127"]
            bar.tick()
            compare(fakeLog.count("zgRtcEngine.stopMedia"), 1)
            verify(!bar.isPlaying && !bar.positionTimer.running)
            compare(bar.state, "play")
            compare(text("playerTotal"), "02:05")
            compare(text("playerElapsed"), "02:05")
            compare(text("playerFileName"), "tone.mp3")
            // The next click plays the file from the start again.
            fakeLog.clear()
            mouseClick(findChild(bar, "playerPlay"))
            compare(fakeLog.calls, ["zgRtcEngine.playMedia(/tmp/tone.mp3)"])
        }

        // A provider that lets go of the ended file before reporting its last second.
        function test_length_dropping_to_zero_ends_the_file() {
            mouseClick(findChild(bar, "playerPlay"))
            zgRtcEngine.currentPos = ["4", "3"]
            bar.tick()
            verify(bar.isPlaying)
            zgRtcEngine.currentPos = ["0", "0"]
            bar.tick()
            verify(!bar.isPlaying && !bar.positionTimer.running)
            compare(fakeLog.count("zgRtcEngine.stopMedia"), 1)
            compare(text("playerElapsed"), "00:04")
            compare(text("playerTotal"), "00:04")
        }

        function test_unknown_length_is_read_again_and_empty_answers_change_nothing() {
            mouseClick(findChild(bar, "playerPlay"))
            zgRtcEngine.currentPos = ["0", "0"]
            bar.tick()
            compare(bar.totalTime, -1)
            verify(bar.isPlaying)
            zgRtcEngine.currentPos = []
            bar.tick()
            verify(bar.isPlaying)
            zgRtcEngine.currentPos = ["10", "3"]
            bar.tick()
            compare(bar.totalTime, 10)
            compare(fakeLog.count("zgRtcEngine.stopMedia"), 0)
        }

        function test_seek_in_seconds_for_ilive_and_milliseconds_otherwise_data() {
            return [{ tag: "ilive", type: 1, pos: "30" }, { tag: "agora", type: 2, pos: "30000" }, { tag: "zego", type: 4, pos: "30000" }]
        }
        function test_seek_in_seconds_for_ilive_and_milliseconds_otherwise(data) {
            info.type = data.type
            var n = names[data.type]
            mouseClick(findChild(bar, "playerPlay"))
            engines[data.type].currentPos = ["100", "5"]
            bar.tick()
            fakeLog.clear()
            bar.sliderPressed()
            verify(!bar.positionTimer.running)
            bar.slider.value = 30
            bar.sliderMoved()
            compare(text("playerElapsed"), "00:30")
            bar.sliderReleased()
            compare(fakeLog.calls, [n + ".pauseMedia", n + ".seekMedia(" + data.pos + ")", n + ".resumeMedia"])
            verify(bar.positionTimer.running)
        }

        function test_slider_stays_at_zero_when_nothing_plays() {
            bar.slider.value = 40
            bar.sliderMoved()
            compare(bar.slider.value, 0)
            bar.sliderReleased()
            compare(fakeLog.calls, [])
        }

        function test_close_stops_and_hides() {
            var spy = createTemporaryObject(spyComponent, host, { target: bar, signalName: "volumeHide" })
            mouseClick(findChild(bar, "playerPlay"))
            zgRtcEngine.currentPos = ["125", "20"]
            bar.tick()
            mouseClick(findChild(bar, "playerClose"))
            verify(!bar.visible)
            compare(spy.count, 1)
            compare(fakeLog.count("zgRtcEngine.stopMedia"), 1)
            verify(!bar.isPlaying && !bar.positionTimer.running)
            compare(bar.totalTime, -1)
            compare(bar.slider.value, 0)
            compare(text("playerElapsed"), "00:00")
            compare(text("playerTotal"), "00:00")
            compare(text("playerFileName"), "")
        }

        function test_no_provider_in_use_only_logs() {
            info.type = 0
            mouseClick(findChild(bar, "playerPlay"))
            mouseClick(findChild(bar, "playerPlay"))
            compare(fakeLog.calls, ["cppLog.otherError(play unknow media type)", "cppLog.otherError(puase unknow media type)"])
            fakeLog.clear()
            bar.positionTimer.start()
            bar.tick()
            compare(fakeLog.calls, ["cppLog.otherError(timer unknow media type)"])
        }
        Component { id: spyComponent; SignalSpy {} }
    }
}
