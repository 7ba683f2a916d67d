import QtQuick 2.15
import QtTest 1.15
import BCDevice 1.0
import KVRUserInfo 1.0

Item {
    id: host
    width: 800
    height: 600

    TestCase {
        name: "DeviceTest"
        when: windowShown

        property var dialog: null
        property var closed: 0

        function init() {
            BCDevice.reset()
            KVRUserInfo.inClass = false
            cppConfigFile.resetDevices()
            cppConfigFile.homeFlag = false
            closed = 0
            var component = Qt.createComponent("qrc:/kvr_controls/KVRTestDevice.qml")
            compare(component.status, Component.Ready, component.errorString())
            dialog = createTemporaryObject(component, host)
            dialog.sgTestDeviceClose.connect(function () { closed++ })
            fakeLog.clear()
            dialog.open()
            dialog.sidebarClicked(0)
            tryVerify(function () { return dialog.opened })
        }
        function has(entry) { return fakeLog.calls.indexOf(entry) >= 0 }
        function position(entry) { return fakeLog.calls.indexOf(entry) }
        function button(page, name) {
            var b = findChild(page, name)
            verify(b, name)
            return b
        }

        function test_created_pages_store_nothing_until_shown() {
            var component = Qt.createComponent("qrc:/kvr_controls/KVRTestDevice.qml")
            fakeLog.clear()
            var fresh = createTemporaryObject(component, host)
            compare(fresh.currentPage, -1)
            compare(fresh.speakerPage.speakerComboBoxEnabled, false)
            compare(fakeLog.countPrefix("cppConfigFile.set"), 0)
            verify(has("cppGenerate.setRenderView"))  // the preview target, registered at creation
        }

        function test_first_speaker_is_selected_without_storing_and_can_hear_stores_the_second() {
            compare(dialog.currentPage, 0)
            verify(has("cppLog.otherInfo(speaker window show)"))
            var speaker = dialog.speakerPage
            compare(speaker.speakerModel, ["Speaker A", "Speaker B"])
            compare(speaker.speakerIndex, 0)
            verify(speaker.speakerComboBoxEnabled)
            compare(fakeLog.countPrefix("cppConfigFile.setSpeaker"), 0)

            speaker.speakerIndex = 1
            mouseClick(button(speaker, "successButton"))
            compare(cppConfigFile.store.SpeakerIndex, 1)
            compare(cppConfigFile.store.SpeakerName, "Speaker B")
            compare(cppConfigFile.store.SpeakerId, "spkB")
            compare(dialog.speakerHear, 1)
            compare(dialog.currentPage, 1)
            verify(has("cppLog.otherInfo(mic window show)"))
        }

        function test_stored_index_past_the_end_counts_as_no_choice() {
            cppConfigFile.store.SpeakerIndex = 5
            dialog.speakerPage.sgReloadDeviceClick()
            compare(dialog.speakerPage.speakerIndex, 0)
            cppConfigFile.store.SpeakerIndex = 1
            dialog.speakerPage.sgReloadDeviceClick()
            compare(dialog.speakerPage.speakerIndex, 1)
        }

        function test_no_device_disables_the_list_and_stores_minus_one() {
            BCDevice.mics = []
            cppConfigFile.store.MicIndex = 0
            dialog.sidebarClicked(1)
            compare(dialog.micPage.micComboBoxEnabled, false)
            compare(dialog.micPage.micIndex, -1)
            verify(has("cppConfigFile.setMicIndex(-1)"))
        }

        function test_music_plays_from_resources_and_stops_before_the_camera_starts() {
            var speaker = dialog.speakerPage
            mouseClick(button(speaker, "playArea"))
            verify(has("BCDevice.playMp3(/opt/kvr/Resources/TestDeviceMusic.mp3,0)"))
            compare(button(speaker, "playButton").text, "停止播放")
            fakeLog.clear()
            dialog.sidebarClicked(2)
            var stop = position("BCDevice.stopAll")
            var start = position("BCDevice.startCamera(0)")
            verify(stop >= 0 && start > stop, fakeLog.calls.join(" | "))
            compare(button(speaker, "playButton").text, "播放音乐")
        }

        // A speaker or microphone unplugged since the list was read: the start fails, the button
        // does not pretend it runs, and the list is read again.
        function test_failed_playback_is_logged() {
            BCDevice.playResult = false
            BCDevice.speakers = ["Speaker B"]
            fakeLog.clear()
            mouseClick(button(dialog.speakerPage, "playArea"))
            verify(has("cppLog.avError(play mp3 error)"))
            compare(button(dialog.speakerPage, "playButton").text, "播放音乐")
            verify(position("BCDevice.getLoudspeakers") > position("cppLog.avError(play mp3 error)"))
            compare(dialog.speakerPage.speakerModel, ["Speaker B"])
        }

        function test_failed_microphone_start_is_logged() {
            dialog.sidebarClicked(1)
            var mic = dialog.micPage
            BCDevice.micResult = false
            BCDevice.mics = ["Mic B"]
            fakeLog.clear()
            mouseClick(button(mic, "recordArea"))
            verify(has("cppLog.avError(start micphone error)"))
            verify(!has("BCDevice.startLoudspeaker(0)"))
            compare(button(mic, "recordButton").text, "start record")
            compare(mic.micModel, ["Mic B"])
            BCDevice.micWaveStrength(0.9)
            compare(mic.level, 0)

            // The microphone works but the loopback speaker is gone: the level still shows.
            BCDevice.micResult = true
            BCDevice.speakerResult = false
            mouseClick(button(mic, "recordArea"))
            verify(has("cppLog.avError(start loudspeaker error)"))
            compare(button(mic, "recordButton").text, "stop record")
        }

        function test_microphone_level_loopback_and_failure() {
            cppConfigFile.store.SpeakerIndex = 1
            dialog.sidebarClicked(1)
            var mic = dialog.micPage
            mic.micIndex = 1
            mouseClick(button(mic, "recordArea"))
            verify(has("cppLog.uiClick(record button clicked)"))
            verify(has("BCDevice.startMicrophone(1)"))
            verify(has("BCDevice.startLoudspeaker(1)"))
            BCDevice.micWaveStrength(0.6)
            compare(mic.level, 0.6)
            var cover = findChild(mic, "levelCover")
            fuzzyCompare(cover.width, findChild(mic, "levelBar").width * 0.4, 0.5)

            mouseClick(button(mic, "failureButton"))
            verify(has("cppLog.avError(mic failure)"))
            compare(cppConfigFile.store.MicIndex, -1)
            compare(cppConfigFile.store.MicName, "")
            compare(cppConfigFile.store.MicId, "")
            compare(dialog.micHear, -1)
            compare(dialog.currentPage, 2)
            compare(mic.level, 0)
            BCDevice.micWaveStrength(0.9)  // no longer shown once stopped
            compare(mic.level, 0)
        }

        function test_camera_can_see_stores_the_choice_and_results_show_it() {
            dialog.sidebarClicked(2)
            verify(has("cppLog.otherInfo(camera window show)"))
            mouseClick(button(dialog.cameraPage, "successButton"))
            compare(cppConfigFile.store.CameraIndex, 0)
            compare(cppConfigFile.store.CameraName, "Camera A")
            compare(cppConfigFile.store.CameraId, "camA")
            compare(dialog.currentPage, 3)
            var results = dialog.resultsPage
            compare(findChild(results, "result2").text, "正常")
            compare(findChild(results, "result0").text, "尚未检测")

            mouseClick(button(results, "testAgainButton"))
            compare(dialog.cameraHear, 0)
            compare(dialog.currentPage, 0)
        }

        function test_closing_a_test_the_page_opened_sends_the_page_home() {
            cppConfigFile.homeFlag = true
            dialog.sidebarClicked(3)
            mouseClick(button(dialog.resultsPage, "testCompleteButton"))
            verify(has("BCDevice.stopAll"))
            verify(has("cppConfigFile.setHomeFlag(false)"))
            verify(has("cppCef.resetHomePage"))
            compare(closed, 1)
            tryVerify(function () { return !dialog.opened })
        }
    }

    TestCase {
        name: "DeviceTestFromTheWindow"
        when: windowShown

        function test_refused_while_in_class_and_opened_otherwise() {
            cppConfigFile.resetDevices()
            var component = Qt.createComponent("qrc:/kvr_controls/KVRWindow.qml")
            compare(component.status, Component.Ready, component.errorString())
            var shell = createTemporaryObject(component, host)
            var root = findChild(shell, "root")
            var loader = findChild(shell, "m_deviceTestViewLoader")
            var box = findChild(shell, "m_msgBox")

            KVRUserInfo.inClass = true
            root.showDeviceView()
            compare(loader.item, null)
            verify(box.opened)
            compare(box.tipText, "Please exit the classroom and perform equipment testing!")
            box._answer(true)

            KVRUserInfo.inClass = false
            root.showDeviceView()
            verify(loader.item)
            tryVerify(function () { return loader.item.opened })
            compare(loader.item.currentPage, 0)
            loader.item.closeWindow()
            tryVerify(function () { return loader.item === null })

            // The missing-device warning opens the test with the box over it.
            findChild(shell, "m_webview").sgAlertBoxView("", "No microphone", 1, "", "OK")
            verify(loader.item)
            tryVerify(function () { return loader.item.opened })
            verify(box.opened)
            compare(box.tipText, "No microphone")
        }
    }
}
