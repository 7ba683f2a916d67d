import QtQuick 2.15
import QtTest 1.15
import KVRUserInfo 1.0

// The views as the main window opens them.
Item {
    id: host
    width: 100
    height: 100

    TestCase {
        name: "MainWindowViews"
        when: windowShown

        property var shell: null
        property var root: null

        function init() {
            cppConfigFile.setProtectedEye(false)
            cppConfigFile.setQMLRender("GL")
            cppConfigFile.setMainUrlMode(1)
            cppConfigFile.setGlobalAccSwicth(false)
            cppNotify.cameraAllowed = true
            cppNotify.micAllowed = true
            cppNotify.screenAllowed = true
            KVRUserInfo.setUseMediaType(KVRUserInfo.MediaType_Unknow)
            cppWindow.visible = true
        }
        function make() {
            var component = Qt.createComponent("qrc:/kvr_controls/KVRWindow.qml")
            compare(component.status, Component.Ready, component.errorString())
            shell = createTemporaryObject(component, host)
            root = findChild(shell, "root")
            verify(root)
            fakeLog.clear()
        }
        function win(name) { return findChild(shell, name) }

        function test_settings_button_opens_the_menu_and_its_items_open_the_dialogs() {
            make()
            mouseClick(findChild(root, "m_btnSetting"))
            var menu = findChild(root, "m_settingView")
            tryVerify(function () { return menu.opened })
            compare(root.height, shell.height, "the title-bar window grows while the menu shows")
            verify(menu.x + menu.width <= root.width)
            compare(menu.y, shell.titleBarHeight)

            menu.sgMainSettingClick()
            var settings = findChild(root, "m_mainSettingViewLoader").item
            verify(settings)
            tryVerify(function () { return settings.opened })
            compare(settings.msgBox, findChild(root, "m_msgBox"))
            settings.close()
            tryVerify(function () { return !settings.visible })

            shell.h5version = "3.2.1"
            menu.sgAboutClick()
            var about = findChild(root, "m_mainAboutViewLoader").item
            tryVerify(function () { return about.opened })
            compare(findChild(about.contentItem, "aboutVersion").text, "Current Version: " + cppConfigFile.getVersion() + " 3.2.1")
            mouseClick(findChild(about.contentItem, "aboutUpdate"))
            compare(fakeLog.count("cppNotify.jsonAppCheck"), 1)
            about.close()
            tryVerify(function () { return !about.visible })
            compare(root.height, shell.titleBarHeight)
        }

        function test_eye_tint_shows_at_start_and_follows_the_setting() {
            cppConfigFile.setProtectedEye(true)
            make()
            var eye = win("root_eye")
            verify(eye.visible)
            root.showMainSettingView()
            var settings = findChild(root, "m_mainSettingViewLoader").item
            tryVerify(function () { return settings.opened })
            mouseClick(settings.eyeClose)
            verify(!eye.visible)
            mouseClick(settings.eyeOpen)
            verify(eye.visible)
            var tint = findChild(eye, "m_eyeView")
            compare(String(tint.color), "#452b00")
            compare(tint.opacity, 0.2)
        }

        function test_volume_goes_to_the_provider_in_use_data() {
            return [
                { tag: "ilive", type: 1, call: "iliveEngine.setMediaVolume(50)" },
                { tag: "agora", type: 2, call: "agoraEngine.setMediaVolume(50)" },
                { tag: "trtc", type: 3, call: "trtcEngine.setMediaVolume(50)" },
                { tag: "zego", type: 4, call: "zgRtcEngine.setMediaVolume(50)" },
                { tag: "none", type: 0, call: "cppLog.otherError(play unknow media type)" },
            ]
        }
        function test_volume_goes_to_the_provider_in_use(data) {
            make()
            KVRUserInfo.setUseMediaType(data.type)
            var volume = findChild(root, "m_volumeSetting")
            compare(volume.value, 0.8)
            volume.value = 0.505
            compare(fakeLog.calls, [data.call])
        }

        function test_media_file_goes_to_the_player_and_a_join_closes_it() {
            make()
            var player = findChild(win("root_player"), "m_playerView")
            var volume = findChild(root, "m_volumeSetting")
            volume.visible = true
            root.mediaFileChosen("file:///home/me/Music/tone.mp3")
            verify(win("root_player").visible)
            verify(!volume.visible)
            compare(player.filePath, "/home/me/Music/tone.mp3")
            compare(findChild(player, "playerFileName").text, "tone.mp3")

            KVRUserInfo.setUseMediaType(KVRUserInfo.MediaType_ZgRtc)
            player.playClicked()
            volume.visible = true
            fakeLog.clear()
            zgRtcEngine.joined()
            verify(!player.visible && !win("root_player").visible)
            verify(!volume.visible)
            compare(fakeLog.count("zgRtcEngine.stopMedia"), 1)
        }

        // A window shown before the view would be hidden again when the view shows.
        function test_permission_window_waits_for_the_view() {
            cppNotify.cameraAllowed = false
            cppWindow.visible = false
            make()
            var access = win("root_mac_review_access")
            verify(!access.visible)
            cppWindow.visible = true
            tryVerify(function () { return access.visible })
            verify(findChild(shell, "macReviewAccessTimer").running)
        }

        function test_permission_window_reads_rights_again_until_closed() {
            cppNotify.screenAllowed = false
            cppNotify.micAllowed = false
            make()
            var access = win("root_mac_review_access")
            verify(access.visible, "shown at start when the microphone is refused")
            var view = findChild(access, "m_macReviewAccess")
            var timer = findChild(shell, "macReviewAccessTimer")
            verify(timer.running)
            verify(!view.screenRecordflag && !view.microphoneflag && view.cameraflag)
            var screen = findChild(view.contentItem, "screenSection")
            var mic = findChild(view.contentItem, "micSection")
            var camera = findChild(view.contentItem, "cameraSection")
            // Only a refused right has a button, and it explains rather than opening a page.
            verify(screen.button.visible && mic.button.visible && !camera.button.visible)
            compare(view.microphoneButtonText, "How to allow")
            // The user can close the window whatever is refused.
            var close = findChild(view.contentItem, "accessClose")
            verify(close.visible)

            mouseClick(screen.button)
            mouseClick(mic.button)
            compare(fakeLog.calls.filter(function (c) { return c.indexOf("cppNotify.enable") === 0 }),
                    ["cppNotify.enableScreenCapture", "cppNotify.enableMicphone"])
            compare(findChild(mic, "advice").text, "join audio")
            verify(findChild(mic, "advice").visible)
            compare(findChild(screen, "advice").text, "use X11")

            // Granted in the meantime: the advice and the button go.
            cppNotify.micAllowed = true
            tryVerify(function () { return view.microphoneflag }, 10000)
            verify(!mic.button.visible)
            compare(findChild(mic, "advice").text, "")

            // The window is raised by the first ticks only, not for as long as it shows.
            tryVerify(function () { return timer.raisesLeft === 0 }, 10000)

            mouseClick(close)
            verify(!timer.running)
            verify(!access.visible)
        }
    }
}
