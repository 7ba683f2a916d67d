import QtQuick 2.15
import QtTest 1.15
import KVRMsgId 1.0
import KVRUserInfo 1.0

Item {
    id: host
    width: 100
    height: 100

    TestCase {
        id: tc
        name: "ClassRoom"
        when: windowShown

        property var shell: null
        property var webview: null
        property var classRoom: null
        readonly property string answerPrefix: "cppCef.sendToWeb(qtQueryCallback("
        readonly property string notifyPrefix: "cppNotify.triggerSgNotifyH5("
        readonly property var logoutKeys: ["agora://VoiceRoomLogout", "qcloud://VoiceRoomLogout",
                                           "trtc://VoiceRoomLogout", "zego://VoiceRoomLogout"]

        function init() {
            cppConfigFile.setQMLRender("GL")
            cppConfigFile.setMicId("mic-1")
            cppConfigFile.setSpeakerId("spk-1")
            cppConfigFile.setCameraId("cam-1")
            cppConfigFile.setMicIndex(0)
            cppConfigFile.setSpeakerIndex(0)
            cppConfigFile.setLastCameraStatus("ON")
            cppConfigFile.setLastMicStatus("")
            cppConfigFile.setLastSpeakerStatus("")
            for (var i = 0; i < logoutKeys.length; ++i)
                KVRMsgId.completedCallBackMessage(logoutKeys[i])
            KVRUserInfo.setUseMediaType(KVRUserInfo.MediaType_Unknow)
            KVRUserInfo.resetClassUserInfo()
            KVRUserInfo.setIsInClassRoom(false)
            var engines = [zgRtcEngine, agoraEngine, trtcEngine, iliveEngine]
            for (var k = 0; k < engines.length; ++k) {
                engines[k].localTarget = undefined
                engines[k].remoteTargets = {}
            }
            var component = Qt.createComponent("qrc:/kvr_controls/KVRWindow.qml")
            compare(component.status, Component.Ready, component.errorString())
            shell = createTemporaryObject(component, host)
            webview = findChild(findChild(shell, "root_cef"), "m_webview")
            classRoom = findChild(findChild(shell, "root_cef"), "m_classRoom")
            verify(webview && classRoom)
            shell._networkTransportDelay = []
            shell._lastmileDelay = []
            fakeLog.clear()
        }

        function person(id, role) {
            return { "id": id, "name": "N" + id, "role": role, "online": "ON", "agora_id": "a" + id,
                     "qlive_id": "q" + id, "trtc_id": "t" + id, "zego_id": "z" + id }
        }
        function students(from, count) {
            var list = []
            for (var i = 0; i < count; ++i)
                list.push(person(from + i, "student"))
            return list
        }
        // Signs in as ownId and joins through the page request, as the page does.
        function join(role, category, users, ownId) {
            verify(KVRUserInfo.setUserInfo(role, String(ownId), "Me", "tok"))
            webview.route(JSON.stringify({ "msgName": "callQML", "id": "J1", "request": "joinclassroom://" + JSON.stringify({
                "token": "lesson-" + category, "classname": "Maths", "cls_user_type": role, "cls_category": category,
                "users": users }) }))
            return video()
        }
        function video() { return findChild(shell, "m_videoViewLoaderHost").item }
        function answers() {
            return fakeLog.calls.filter(function (c) { return c.indexOf(answerPrefix) === 0 })
                                .map(function (c) { return JSON.parse(c.substring(answerPrefix.length, c.length - 2)) })
        }
        function pageCalls(func) {
            return fakeLog.calls.filter(function (c) { return c.indexOf(notifyPrefix) === 0 })
                                .map(function (c) { return JSON.parse(c.substring(notifyPrefix.length, c.length - 1)) })
                                .filter(function (n) { return !func || n.func === func })
                                .map(function (n) { return n.param })
        }
        function calls(prefix) { return fakeLog.calls.filter(function (c) { return c.indexOf(prefix) === 0 }) }

        function test_join_per_kind_data() {
            var t = person(1, "teacher")
            return [
                { tag: "one-to-one student", role: "student", category: 2, users: [t, person(3, "student")], own: 3,
                  height: 360, self: "N3", remote: "N1", tiles: 2 },
                { tag: "one-to-one teacher", role: "teacher", category: 1, users: [t, person(3, "student")], own: 1,
                  height: 360, self: "N1", remote: "N3", tiles: 2 },
                { tag: "one-to-one assistant", role: "jiaowu", category: 4, users: [t, person(3, "student"), person(9, "jiaowu")],
                  own: 9, height: 360, self: "N1", remote: "N3", tiles: 2 },
                { tag: "small class student", role: "student", category: 5, users: [t].concat(students(2, 3)), own: 4,
                  height: 402, self: "N4", remote: "N1", tiles: 7 },
                { tag: "training student", role: "student", category: 6, users: [t].concat(students(2, 2)), own: 2,
                  height: 180, self: "", remote: "N1", tiles: 1 },
                { tag: "novice", role: "student", category: 10, users: [t, person(3, "student")], own: 3,
                  height: 180, self: null, remote: null, tiles: 0 },
            ]
        }
        function test_join_per_kind(data) {
            var w = join(data.role, data.category, data.users, data.own)
            verify(w.visible)
            compare(w.list.length, data.tiles)
            compare(w.originHeight, data.height)
            if (data.self !== null) {
                compare(w.selfView.name, data.self)
                compare(w.remoteView.name, data.remote)
            }
            var a = answers()
            compare(a.length, 1)
            compare(a[0].status, "success")
            compare(a[0].id, "J1")
            var sizes = pageCalls("jsVideoHeight")
            compare(sizes[sizes.length - 1], [data.height, 240])
            compare(shell.titleText.text, "Maths")
            verify(KVRUserInfo.getIsInClassRoom())
            verify(shell.showVideoBtn.visible)
            compare(shell.mediaBtn.visible, data.role === "teacher")
            compare(String(shell.closeBtn.urlImage), "qrc:/images/titlebar/btn_TitleBar_quit.svg")
            verify(classRoom.reportTimer.running)
            compare(classRoom.reportTimer.interval, 30000)
        }

        function test_small_class_student_tiles() {
            var w = join("student", 5, [person(1, "teacher")].concat(students(2, 3)), 4)
            compare(w.list.map(function (t) { return t.name }), ["N1", "N4", "N2", "N3", "", "", ""])
            compare(w.list[0].role, KVRUserInfo.UserRole_Teacher)
            verify(w.list[1].isInfoBarShow && w.list[1].isMicViewShow)
            verify(!w.list[0].isInfoBarShow)
            zgRtcEngine.joined()
            compare(zgRtcEngine.localTarget, w.list[1].get_frameWidget())
            compare(Object.keys(zgRtcEngine.remoteTargets).sort(), ["z1", "z2", "z3"])
            compare(zgRtcEngine.remoteTargets["z2"], w.list[2].get_frameWidget())
        }

        function test_next_small_class_keeps_no_earlier_student() {
            join("student", 5, [person(1, "teacher")].concat(students(2, 3)), 2)
            webview.route(JSON.stringify({ "msgName": "callQML", "id": "Q", "request": "quitclassroom://" }))
            var w = join("student", 5, [person(1, "teacher"), person(2, "student")], 2)
            compare(w.list.map(function (t) { return t.uid }), [1, 2, 0, 0, 0, 0, 0])
            verify(!w.list[2].isInfoBarShow)
            zgRtcEngine.joined()
            compare(Object.keys(zgRtcEngine.remoteTargets), ["z1"])
        }

        function test_one_to_one_assistant_sees_both() {
            var w = join("jiaowu", 1, [person(1, "teacher"), person(3, "student"), person(9, "jiaowu")], 9)
            agoraEngine.joined()
            compare(agoraEngine.localTarget, undefined)
            compare(agoraEngine.remoteTargets["a3"], w.remoteView.get_frameWidget())
            compare(agoraEngine.remoteTargets["a1"], w.selfView.get_frameWidget())
        }

        // A window of another kind replaces the bound one only after the provider let go of it,
        // through the same kind of item it was given.
        function test_new_class_kind_releases_old_targets_data() {
            return [ { tag: "gpu", render: "GL", flag: "GPU" }, { tag: "soft", render: "SOFT", flag: "0" } ]
        }
        function test_new_class_kind_releases_old_targets(data) {
            // The small-class window is made at the join, so it takes the render mode set now.
            cppConfigFile.setQMLRender(data.render)
            var w = join("student", 5, [person(1, "teacher"), person(3, "student")], 3)
            compare(w.list[0].get_frameWidgetFlag(), data.render === "SOFT" ? 0 : "GPU")
            zgRtcEngine.joined()
            verify(zgRtcEngine.localTarget)
            webview.route(JSON.stringify({ "msgName": "callQML", "id": "Q", "request": "quitclassroom://" }))
            fakeLog.clear()
            join("student", 1, [person(1, "teacher"), person(3, "student")], 3)
            compare(calls("zgRtcEngine.setup"), ["zgRtcEngine.setupLocalVideo(null," + data.flag + ")",
                                                 "zgRtcEngine.setupRemoteVideo(z1," + data.flag + ")"])
            compare(zgRtcEngine.localTarget, null)
            compare(zgRtcEngine.remoteTargets["z1"], null)
        }

        // More students than tiles: six get one, the others are logged, and the join completes.
        function test_small_class_beyond_six_students() {
            var w = join("teacher", 5, [person(1, "teacher")].concat(students(2, 8)), 1)
            compare(w.list.map(function (t) { return t.uid }), [1, 2, 3, 4, 5, 6, 7])
            compare(w.originHeight, 512)
            compare(calls("cppLog.otherError(no video tile for student"), ["cppLog.otherError(no video tile for student 8)",
                                                                           "cppLog.otherError(no video tile for student 9)"])
            compare(answers().length, 1)
            zgRtcEngine.joined()
            zgRtcEngine.volumeChanged("z7", 30)
            compare(w.list[6].micView.position, 30)
        }

        function test_device_states_sent_to_page() {
            cppConfigFile.setLastCameraStatus("OFF")
            cppConfigFile.setLastSpeakerStatus("ON")
            cppConfigFile.setLastMicStatus("")
            join("student", 1, [person(1, "teacher"), person(3, "student")], 3)
            compare(pageCalls("jsDeviceStatusNotify"), [["OFF", "camera"], ["ON", "speaker"]])
        }

        function engineOf(name) {
            return { "zego": zgRtcEngine, "agora": agoraEngine, "trtc": trtcEngine, "ilive": iliveEngine }[name]
        }
        function test_media_bound_only_after_joined_data() {
            return [
                { tag: "zego", engine: "zego", type: 4, ids: "z",
                  devices: ["zgRtcEngine.setCameraDrive(cam-1)", "zgRtcEngine.enableLocalVideo(true)",
                            "zgRtcEngine.setMicDrive(mic-1)", "zgRtcEngine.enableLocalAudio(true)", "zgRtcEngine.setPlayerDrive(spk-1)"] },
                { tag: "agora", engine: "agora", type: 2, ids: "a",
                  devices: ["agoraEngine.setCameraDrive(cam-1)", "agoraEngine.enableLocalVideo(true)",
                            "agoraEngine.setMicDrive(mic-1)", "agoraEngine.enableLocalAudio(true)", "agoraEngine.setPlayerDrive(spk-1)"] },
                { tag: "trtc", engine: "trtc", type: 3, ids: "t",
                  devices: ["trtcEngine.setCameraDrive(cam-1)", "trtcEngine.enableLocalVideo(true)",
                            "trtcEngine.setMicDrive(mic-1)", "trtcEngine.enableLocalAudio(true)", "trtcEngine.setPlayerDrive(spk-1)"] },
                { tag: "ilive", engine: "ilive", type: 1, ids: "q",
                  devices: ["iliveEngine.setCamera(cam-1)", "iliveEngine.setMic(mic-1)", "iliveEngine.setSpeaker(spk-1)"] },
            ]
        }
        function test_media_bound_only_after_joined(data) {
            var e = engineOf(data.engine)
            var w = join("student", 1, [person(1, "teacher"), person(3, "student")], 3)
            compare(fakeLog.calls.filter(function (c) { return c.indexOf("Engine.") > 0 }), [], "nothing before joined")
            fakeLog.clear()
            e.joined()
            compare(KVRUserInfo.getUseMediaType(), data.type)
            compare(e.localTarget, w.selfView.get_frameWidget())
            compare(e.remoteTargets[data.ids + "1"], w.remoteView.get_frameWidget())
            var prefix = { "zego": "zgRtcEngine.", "agora": "agoraEngine.", "trtc": "trtcEngine.", "ilive": "iliveEngine." }[data.engine]
            compare(calls(prefix).filter(function (c) { return c.indexOf("Video(") < 0 || c.indexOf("enableLocalVideo") >= 0 }),
                    data.devices)
            verify(!w.selfView.isShowBackground, "own camera shows")
        }

        function test_device_choices_data() {
            return [
                { tag: "camera stored off", role: "student", camera: "OFF", micIndex: 0, micId: "mic-1",
                  calls: ["zgRtcEngine.enableLocalVideo(false)", "zgRtcEngine.setCameraDrive(cam-1)", "zgRtcEngine.setMicDrive(mic-1)",
                          "zgRtcEngine.enableLocalAudio(true)", "zgRtcEngine.setPlayerDrive(spk-1)"], selfPlaceholder: true },
                { tag: "assistant", role: "jiaowu", camera: "ON", micIndex: 0, micId: "mic-1",
                  calls: ["iliveEngine.setAssistantMode(true)", "zgRtcEngine.enableLocalVideo(false)", "zgRtcEngine.enableLocalAudio(false)",
                          "zgRtcEngine.setPlayerDrive(spk-1)"], selfPlaceholder: true },
                { tag: "no stored microphone", role: "student", camera: "ON", micIndex: -1, micId: "mic-1", calls: [], selfPlaceholder: true },
                { tag: "empty microphone id", role: "student", camera: "ON", micIndex: 0, micId: "",
                  calls: ["zgRtcEngine.setCameraDrive(cam-1)", "zgRtcEngine.enableLocalVideo(true)", "cppLog.avError(mic id not exist)"],
                  selfPlaceholder: false },
            ]
        }
        function test_device_choices(data) {
            cppConfigFile.setLastCameraStatus(data.camera)
            cppConfigFile.setMicIndex(data.micIndex)
            join(data.role, 1, [person(1, "teacher"), person(3, "student"), person(9, "jiaowu")], data.role === "jiaowu" ? 9 : 3)
            cppConfigFile.setMicId(data.micId)
            fakeLog.clear()
            zgRtcEngine.joined()
            var relevant = fakeLog.calls.filter(function (c) {
                return (c.indexOf("Engine.") > 0 && c.indexOf("Video(") < 0) || c.indexOf("enableLocalVideo") > 0
                        || c.indexOf("cppLog.avError") === 0 })
            compare(relevant, data.calls)
            compare(video().selfView.isShowBackground, data.selfPlaceholder)
        }

        // The camera stored on, but this computer has none: the own tile keeps its avatar and
        // the page shows the camera off, whichever provider the class uses.
        function test_stored_camera_on_without_camera_data() {
            return [
                { tag: "zego", engine: "zego", off: "zgRtcEngine.enableLocalVideo(false)", on: "zgRtcEngine.enableLocalVideo(true)" },
                { tag: "agora", engine: "agora", off: "agoraEngine.enableLocalVideo(false)", on: "agoraEngine.enableLocalVideo(true)" },
                { tag: "trtc", engine: "trtc", off: "trtcEngine.enableLocalVideo(false)", on: "trtcEngine.enableLocalVideo(true)" },
                { tag: "ilive", engine: "ilive", off: "iliveEngine.closeCamera()", on: "iliveEngine.setCamera(" },
            ]
        }
        function test_stored_camera_on_without_camera(data) {
            var cameras = []
            classRoom.device = { getCameras: function () { return cameras } }
            cppConfigFile.setLastCameraStatus("ON")
            var w = join("student", 5, [person(1, "teacher")].concat(students(3, 2)), 3)
            compare(pageCalls("jsDeviceStatusNotify"), [["OFF", "camera"]], "told at the join")
            fakeLog.clear()
            engineOf(data.engine).joined()
            verify(w.selfView.isShowBackground, "own avatar shows")
            compare(calls(data.off).length, 1)
            compare(calls(data.on).length, 0)
            compare(pageCalls("jsDeviceStatusNotify"), [["OFF", "camera"]], "told again when the room is joined")
            compare(cppConfigFile.getLastCameraStatus(), "ON", "the stored choice is kept for a later camera")

            // The page asks for the camera: still none, so the avatar stays and the page hears off.
            fakeLog.clear()
            webview.sgShowSelfVideoBackgroundView(false)
            verify(w.selfView.isShowBackground)
            compare(calls(data.on).length, 0)
            compare(pageCalls("jsDeviceStatusNotify"), [["OFF", "camera"]])

            // A camera plugged in: the next request turns it on.
            cameras = ["cam"]
            fakeLog.clear()
            webview.sgShowSelfVideoBackgroundView(false)
            verify(!w.selfView.isShowBackground)
            compare(pageCalls("jsDeviceStatusNotify"), [])
        }

        function test_training_student_never_sends_camera() {
            var w = join("student", 6, [person(1, "teacher")].concat(students(2, 2)), 2)
            zgRtcEngine.joined()
            compare(zgRtcEngine.localTarget, null)
            compare(zgRtcEngine.remoteTargets["z1"], w.remoteView.get_frameWidget())
            compare(calls("zgRtcEngine.enableLocalVideo"), ["zgRtcEngine.enableLocalVideo(false)"])
            compare(w.model.count, 2)
            compare(w.model.get(1).name, "N3")
        }

        function test_video_available_toggles_placeholder() {
            var w = join("student", 1, [person(1, "teacher"), person(3, "student")], 3)
            trtcEngine.joined()
            trtcEngine.userVideoAvailable("t1", true)
            verify(!w.remoteView.isShowBackground)
            verify(calls("cppLog.avInfo(trtc state change uid:t1 state:true)").length === 1)
            trtcEngine.userVideoAvailable("t1", false)
            verify(w.remoteView.isShowBackground)
            iliveEngine.mediaStatus("q1", 0, true)
            verify(!w.remoteView.isShowBackground)
            iliveEngine.mediaStatus("q1", 1, false)
            verify(!w.remoteView.isShowBackground, "audio kind changes nothing")
        }

        function test_own_camera_from_page() {
            var w = join("teacher", 1, [person(1, "teacher"), person(3, "student")], 1)
            agoraEngine.joined()
            fakeLog.clear()
            webview.sgShowSelfVideoBackgroundView(true)
            verify(w.selfView.isShowBackground)
            compare(calls("agoraEngine."), ["agoraEngine.enableLocalVideo(false)"])
            compare(cppConfigFile.getLastCameraStatus(), "OFF")
            webview.sgShowSelfVideoBackgroundView(false)
            verify(!w.selfView.isShowBackground)
            compare(cppConfigFile.getLastCameraStatus(), "ON")
        }

        function test_account_taken_over() {
            join("student", 1, [person(1, "teacher"), person(3, "student")], 3)
            iliveEngine.offline("3")
            var box = findChild(shell, "m_msgBox")
            compare(box.msgId, "differentPlaceLog")
            fakeLog.clear()
            box.sgOk("differentPlaceLog")
            compare(pageCalls("jsQuitRoomNotify").length, 1)
            compare(calls("KVRcppWindow.quit").length, 1)
        }

        function test_delay_report_is_numeric_median_data() {
            return [
                { tag: "odd", lastmile: [100, 9, 10], transport: [45, 46], report: [45, 10, 0] },
                { tag: "text order would differ", lastmile: [100, 20, 3], transport: [7], report: [7, 20, 0] },
                { tag: "none", lastmile: [], transport: [], report: [0, 0, 0] },
            ]
        }
        function test_delay_report_is_numeric_median(data) {
            join("student", 1, [person(1, "teacher"), person(3, "student")], 3)
            for (var i = 0; i < data.lastmile.length; ++i)
                zgRtcEngine.rtcStats(data.lastmile[i])
            for (var j = 0; j < data.transport.length; ++j)
                zgRtcEngine.remoteAudioStats(data.transport[j])
            fakeLog.clear()
            classRoom.reportTimer.triggered()
            compare(pageCalls("jsFunPingTcp"), [data.report])
            compare(shell._lastmileDelay.length, 0)
            compare(shell._networkTransportDelay.length, 0)
        }

        function test_ilive_quality_samples() {
            webview.sgJoinILiveRoom()
            verify(classRoom.iliveQualityTimer.running)
            compare(classRoom.iliveQualityTimer.interval, 2000)
            iliveEngine.qualityData = 0
            classRoom.iliveQualityTimer.triggered()
            compare(shell._lastmileDelay.length, 0)
            iliveEngine.qualityData = 57
            classRoom.iliveQualityTimer.triggered()
            compare(shell._lastmileDelay, [57])
            webview.sgOutILiveRoom()
            verify(!classRoom.iliveQualityTimer.running)
        }

        function test_quit_and_leaving_answer() {
            var w = join("teacher", 1, [person(1, "teacher"), person(3, "student")], 1)
            zgRtcEngine.joined()
            w.updateBackgroundShow(0, false)
            fakeLog.clear()
            webview.route(JSON.stringify({ "msgName": "callQML", "id": "Q1", "request": "quitclassroom://" }))
            verify(!w.visible)
            verify(w.list.every(function (t) { return t.isShowBackground }))
            verify(!classRoom.reportTimer.running)
            verify(!KVRUserInfo.getIsInClassRoom())
            verify(!shell.showVideoBtn.visible && !shell.mediaBtn.visible)
            compare(String(shell.closeBtn.urlImage), "qrc:/images/titlebar/btn_TitleBar_close.svg")
            compare(shell.titleText.text, "")
            compare(calls("zgRtcEngine.logoutRoom").length, 1)
            verify(KVRMsgId.hasCallBackMessage("zego://VoiceRoomLogout"))

            // The leave answer waits for the provider; a stored page entry is answered then.
            verify(KVRMsgId.addCallBackMessage("zego://VoiceRoomLogout", "L7", "zego://VoiceRoomLogout", "success"))
            fakeLog.clear()
            zgRtcEngine.leavingChannel()
            verify(calls("cppLog.avInfo(zego roomlogout callback)").length === 1)
            var a = answers()
            compare(a.length, 1)
            compare(a[0].id, "L7")
            compare(a[0].status, "success")
            verify(!KVRMsgId.hasCallBackMessage("zego://VoiceRoomLogout"))
            zgRtcEngine.leavingChannel()
            compare(answers().length, 1, "answered once")
        }

        function test_online_states() {
            var w = join("student", 1, [person(1, "teacher"), person(3, "student")], 3)
            webview.route(JSON.stringify({ "msgName": "callQML", "id": "", "request":
                "user_viewer://online_state&" + JSON.stringify([{ "id": 1, "online": "OFF" }]) }))
            verify(!w.remoteView.isOnline)
            verify(w.selfView.isOnline)
            webview.sgUpdateOnlineState("not json")
            compare(calls("cppLog.otherError(parse online_state json error)").length, 1)
        }

        function test_online_states_training() {
            var w = join("student", 6, [person(1, "teacher")].concat(students(2, 2)), 2)
            webview.sgUpdateOnlineState(JSON.stringify([{ "id": 1, "online": "OFF" }, { "id": 3, "online": "OFF" }]))
            verify(!w.remoteView.isOnline)
            verify(w.model.get(0).isOnline)
            verify(!w.model.get(1).isOnline)
        }

        function test_close_button_in_class() {
            join("student", 1, [person(1, "teacher"), person(3, "student")], 3)
            fakeLog.clear()
            mouseClick(findChild(findChild(shell, "root"), "m_btnClose"))
            compare(calls("cppLog.uiClick"), ["cppLog.uiClick(quit class room)"])
            compare(pageCalls("jsQuitRoomNotify").length, 1)
            verify(!findChild(findChild(shell, "m_msgBox"), "msgDialog").opened)
        }

        function test_message_box_answers_data() {
            return [
                { tag: "running course goes to it", id: "openClassList", ok: true, page: "goOutClassRoom", quit: 0 },
                { tag: "running course quit", id: "openClassList", ok: false, page: "", quit: 1 },
                { tag: "exit confirmed", id: "appQuit", ok: false, page: "", quit: 1 },
                { tag: "exit cancelled", id: "appQuit", ok: true, page: "", quit: 0 },
                { tag: "restart", id: "restart", ok: true, page: "", quit: 1 },
            ]
        }
        function test_message_box_answers(data) {
            var box = findChild(shell, "m_msgBox")
            if (data.ok)
                box.sgOk(data.id)
            else
                box.sgCancel(data.id)
            compare(pageCalls(data.page).length, data.page === "" ? 0 : 1)
            compare(calls("KVRcppWindow.quit").length, data.quit)
        }

        function test_novice_camera_requests() {
            var w = join("student", 10, [person(1, "teacher"), person(3, "student")], 3)
            w.device = videoDevice
            fakeLog.clear()
            webview.sgOpenCamera(true)
            compare(calls("BCDevice.startCamera").length, 1)
            webview.route(JSON.stringify({ "msgName": "callQML", "id": "Q", "request": "quitclassroom://" }))
            verify(calls("BCDevice.stopAll").length >= 1)
        }
    }
}
