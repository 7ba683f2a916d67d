import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15

Item {
    id: host
    width: 100
    height: 100

    TestCase {
        id: tc
        name: "MainWindow"
        when: windowShown

        property var shell: null
        property var root: null

        function init() {
            fakeLog.clear()
            cppWindow.x = 100
            cppWindow.y = 100
            cppWindow.visible = true
            cppLockScreen.locked = false
            cppConfigFile.mini = false
            var component = Qt.createComponent("qrc:/kvr_controls/KVRWindow.qml")
            compare(component.status, Component.Ready, component.errorString())
            shell = createTemporaryObject(component, host)
            root = findChild(shell, "root")
            verify(root)
            fakeLog.clear()
        }

        function win(name) { return findChild(shell, name) }
        function loadVideo() {
            var loader = findChild(shell, "m_videoViewLoaderHost")
            loader.source = Qt.resolvedUrl("VideoWindowStub.qml")
            tryVerify(function () { return loader.item !== null })
            return loader.item
        }

        // The loaded window is frameless and on top before it is first shown, whatever its file
        // says: no decorated window shows until a focus change.
        function test_loaded_video_window_has_its_flags_before_showing() {
            var video = loadVideo()
            compare(video.flags, shell.rootFlags | Qt.WindowStaysOnTopHint)
            verify(video.flags & Qt.FramelessWindowHint)
        }

        function test_view_takes_available_area_and_named_windows_exist() {
            compare(cppWindow.width, cppTool.availableWidth)
            compare(cppWindow.height, cppTool.availableHeight)
            var names = ["root", "root_cef", "root_player", "root_debug", "root_cef2", "root_mac_review_access"]
            for (var i = 0; i < names.length; ++i)
                verify(win(names[i]), names[i])
            compare(root.height, shell.titleBarHeight)
            compare(win("root_cef").y, cppWindow.y + shell.titleBarHeight)
            compare(loadVideo().objectName, "m_videoViewLoader")
        }

        function test_minimise_then_restore_shows_what_was_visible_data() {
            return [
                { tag: "eye and video", eye: true, video: true, player: false, access: false },
                { tag: "player and permission", eye: false, video: false, player: true, access: true },
            ]
        }
        function test_minimise_then_restore_shows_what_was_visible(data) {
            var video = loadVideo()
            video.visible = data.video
            win("root_eye").visible = data.eye
            win("root_player").visible = data.player
            win("root_mac_review_access").visible = data.access

            mouseClick(findChild(root, "m_btnMinimize"))
            verify(shell.isMinimize)
            verify(!root.visible)
            verify(!video.visible && !win("root_eye").visible && !win("root_player").visible
                   && !win("root_mac_review_access").visible)
            verify(!cppWindow.visible)
            compare(fakeLog.count("cppConfigFile.setMini(true)"), 1)
            compare(fakeLog.count("cppCef.setMini"), 1)

            cppWindow.show()
            verify(!shell.isMinimize)
            verify(root.visible)
            compare(video.visible, data.video)
            compare(win("root_eye").visible, data.eye)
            compare(win("root_player").visible, data.player)
            compare(win("root_mac_review_access").visible, data.access)
            verify(!shell.is_root_eye_visible && !shell.is_m_videoViewLoader_visible
                   && !shell.is_root_player_visible && !shell.is_root_mac_review_access_visible)
        }

        function test_minimise_refused_while_locked() {
            cppLockScreen.locked = true
            mouseClick(findChild(root, "m_btnMinimize"))
            verify(!shell.isMinimize)
            verify(root.visible)
            verify(cppWindow.visible)
            compare(fakeLog.calls.length, 0)
        }

        function answer(buttonName) {
            var box = findChild(root, "m_msgBox")
            mouseClick(findChild(box, buttonName))
            tryCompare(findChild(box, "msgDialog"), "visible", false)
        }

        function test_appquit_box_grows_and_its_answer_shrinks() {
            mouseClick(findChild(root, "m_btnClose"))
            var box = findChild(root, "m_msgBox")
            tryCompare(findChild(box, "msgDialog"), "opened", true)
            compare(box.msgId, "appQuit")
            compare(root.height, shell.height)
            verify(findChild(root, "root_MouseArea").visible)
            compare(fakeLog.count("cppLog.uiClick(btn kvr app quit)"), 1)
            compare(fakeLog.count("cppTool.getNowAvailableX"), 1)  // the box first re-places the view
            answer("msgOkButton")
            compare(root.height, shell.titleBarHeight)
            verify(!findChild(root, "root_MouseArea").visible)
        }

        function test_other_box_stays_grown_until_a_press() {
            var box = findChild(root, "m_msgBox")
            box.openMsg("", "notice", 1, "", "OK")
            tryCompare(findChild(box, "msgDialog"), "opened", true)
            answer("msgOkButton")
            compare(root.height, shell.height)
            var pressArea = findChild(root, "root_MouseArea")
            tryVerify(function () { return pressArea.height > 200 }, 5000, "the grown window reached its content")
            mousePress(pressArea, 10, 200)
            compare(root.height, shell.titleBarHeight)
        }

        function test_close_request_data() {
            return [
                { tag: "idle", uploading: false, id: "appQuit", kind: 4, uploadDialog: 0 },
                { tag: "uploading first", uploading: true, id: "appQuit", kind: 4, uploadDialog: 1 },
            ]
        }
        function test_close_request(data) {
            recordDispatcher.uploading = data.uploading
            mouseClick(findChild(root, "m_btnClose"))
            recordDispatcher.uploading = false
            var box = findChild(root, "m_msgBox")
            compare(box.msgId, data.id)
            compare(box.button_Conut, data.kind)
            compare(fakeLog.count("cppNotify.quitUploadingDialog"), data.uploadDialog)
            answer("msgCancelButton")
        }

        function test_video_toggle() {
            var video = loadVideo()
            fakeLog.clear()
            shell.videoAreaShowMode(false)
            verify(!video.visible)
            compare(fakeLog.calls, ["cppNotify.triggerSgNotifyH5({\"func\":\"jsVideoHeight\",\"param\":[0]})"])
            fakeLog.clear()
            video.flags = shell.rootFlags
            shell.videoAreaShowMode(true)
            verify(video.visible)
            // Shown on top at once, not only after the next focus change.
            compare(video.flags, shell.rootFlags | Qt.WindowStaysOnTopHint)
            compare(fakeLog.calls, ["video.resetPosition(" + (cppWindow.x + cppWindow.width) + "," + cppWindow.y + ")",
                                    "cppNotify.triggerSgNotifyH5({\"func\":\"jsVideoHeight\",\"param\":[150]})"])
        }

        function test_permission_window_at_start_data() {
            return [
                { tag: "both allowed", camera: true, mic: true, shown: false },
                { tag: "camera missing", camera: false, mic: true, shown: true },
                { tag: "microphone missing", camera: true, mic: false, shown: true },
            ]
        }
        function test_permission_window_at_start(data) {
            cppNotify.cameraAllowed = data.camera
            cppNotify.micAllowed = data.mic
            var again = createTemporaryObject(Qt.createComponent("qrc:/kvr_controls/KVRWindow.qml"), host)
            cppNotify.cameraAllowed = true
            cppNotify.micAllowed = true
            compare(findChild(again, "root_mac_review_access").visible, data.shown)
        }

        function test_focus_names_data() {
            return [
                { tag: "root_debug", name: "root_debug", changes: false },
                { tag: "root_cef2", name: "root_cef2", changes: false },
                { tag: "root_cef", name: "root_cef", changes: true },
                { tag: "m_videoViewLoader", name: "m_videoViewLoader", changes: true },
            ]
        }
        function test_focus_names(data) {
            var video = loadVideo()
            var eye = win("root_eye")
            var player = win("root_player")
            eye.visible = true
            player.visible = true
            video.flags = shell.rootFlags
            player.flags = shell.rootFlags
            var before = [video.flags, player.flags, eye.flags, root.flags]
            root.rootActive(data.name)
            var after = [video.flags, player.flags, eye.flags, root.flags]
            if (data.changes) {
                verify(video.flags & Qt.WindowStaysOnTopHint)
                verify(player.flags & Qt.WindowStaysOnTopHint)
                compare(eye.flags, shell.root_eye_falgs | Qt.WindowStaysOnTopHint)
                compare(fakeLog.count("cppCef.setFocus"), 1)
            } else {
                compare(after, before)
                compare(fakeLog.calls.length, 0)
            }
            root.rootInactive()
            compare(video.flags, shell.rootFlags)
            compare(player.flags, shell.rootFlags)
            compare(eye.flags, shell.root_eye_falgs)
        }

        // Grown over the browser for a pop-up, the window keeps the browser below it on focus
        // changes; back to the title bar, the browser gets the focus again.
        function test_focus_while_grown_leaves_the_browser_below() {
            root.windowHeightExtrude(true)
            root.rootActive("root")
            root.rootActive("root_cef")
            compare(fakeLog.count("cppCef.setFocus"), 0)
            root.windowHeightExtrude(false)
            compare(fakeLog.count("cppCef.setFocus"), 1)
            root.windowHeightExtrude(false)  // already shrunk: nothing more
            root.rootActive("root")
            compare(fakeLog.count("cppCef.setFocus"), 2)
        }

        function test_closeQML_calls_in_order() {
            root.closeQML()
            compare(fakeLog.calls, [
                "cppLog.otherInfo(quit app,closeQML!!)",
                "cppLog.otherInfo(all Engine,releaseMedia!!)",
                "iliveEngine.release", "agoraEngine.release", "trtcEngine.release", "zgRtcEngine.release",
                "cppCef.closeAllBrowser"])
        }

        function test_view_moves_are_followed() {
            var video = loadVideo()
            fakeLog.clear()
            cppWindow.x = 300
            compare(fakeLog.calls, ["cppCef.setFrameOrigin", "video.resetPosition(" + (300 + cppWindow.width) + "," + cppWindow.y + ")"])
            fakeLog.clear()
            cppWindow.height = 700
            compare(fakeLog.calls, ["cppCef.setContentSize(0," + (700 - shell.titleBarHeight) + ")"])
        }

        function test_lock_raises_until_unlock() {
            cppLockScreen.startLock()
            verify(findChild(shell, "lockRaiseTimer").running)
            compare(fakeLog.count("cppTool.getNowAvailableX"), 1)
            cppLockScreen.stopLock()
            verify(!findChild(shell, "lockRaiseTimer").running)
        }
    }
}
