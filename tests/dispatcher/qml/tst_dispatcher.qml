import QtQuick 2.15
import QtTest 1.15
import KVRMsgId 1.0
import KVRUserInfo 1.0

Item {
    id: host
    width: 100
    height: 100

    SignalSpy { id: spy }
    SignalSpy { id: spy2 }

    TestCase {
        id: tc
        name: "Dispatcher"

        property var webview: null
        readonly property var logoutKeys: ["agora://VoiceRoomLogout", "qcloud://VoiceRoomLogout",
                                           "trtc://VoiceRoomLogout", "zego://VoiceRoomLogout"]
        readonly property string answerPrefix: "cppCef.sendToWeb(qtQueryCallback("

        function init() {
            cppConfigFile.devices = ""
            cppConfigFile.cameraId = "cam-1"
            cppConfigFile.penFlag = false
            cppLockScreen.locked = false
            cppNotify.systemInfo = "{\"cpu\":\"x\"}"
            recordDispatcher.refusal = ""
            recordDispatcher.silent = false
            for (var i = 0; i < logoutKeys.length; ++i)
                KVRMsgId.completedCallBackMessage(logoutKeys[i])
            KVRUserInfo.setUseMediaType(KVRUserInfo.MediaType_Unknow)
            KVRUserInfo.resetClassUserInfo()
            verify(KVRUserInfo.setUserInfo("student", "u7", "Ann", "tok"))
            var component = Qt.createComponent("qrc:/kvr_controls/KVRWebView.qml")
            compare(component.status, Component.Ready, component.errorString())
            webview = createTemporaryObject(component, host)
            verify(webview)
            compare(webview.msgQueue, KVRMsgId)
            compare(webview.userInfo, KVRUserInfo)
            webview.device = bcDevice
            spy.clear(); spy.target = null; spy.signalName = ""
            spy2.clear(); spy2.target = null; spy2.signalName = ""
            fakeLog.clear()
        }

        function send(id, request) {
            webview.route(JSON.stringify({ "msgName": "callQML", "id": id, "request": request }))
        }
        function rawAnswers() {
            return fakeLog.calls.filter(function (c) { return c.indexOf(answerPrefix) === 0 })
                                .map(function (c) { return c.substring(answerPrefix.length, c.length - 2) })
        }
        function answers() { return rawAnswers().map(function (t) { return JSON.parse(t) }) }
        function has(entry) { return fakeLog.count(entry) > 0 }
        function watch(s, signalName) {
            s.target = webview
            s.signalName = signalName
            s.clear()
        }
        function setClass(role, category) {
            verify(KVRUserInfo.setClassRoomInfo(JSON.stringify({ "token": "c1", "classname": "Maths",
                                                                 "cls_user_type": role, "cls_category": category,
                                                                 "users": [] })))
        }

        // Every request name to its row: answered or not, with what, and what it calls.
        function test_rows_data() {
            return [
                { tag: "agora state", request: "agora://VoiceAgoraState", answered: true, msg: "{\"m_isEnterRoom\":false}" },
                { tag: "camera on", request: "camera://ON", answered: false },
                { tag: "camera off", request: "camera://OFF", answered: false },
                { tag: "ilive logout", request: "qcloud://VoiceLogout", answered: false, calls: ["iliveEngine.logout()"] },
                { tag: "qcloud state", request: "VoiceQcloudState", answered: true,
                  msg: "{\"m_isExitDemo\":false,\"m_isLogin\":false,\"m_isEnterRoom\":false,\"m_isEnableCamera\":false,"
                       + "\"m_isEnableMic\":false,\"m_isEnablePlayer\":false,\"m_isStartDeviceTest\":false,"
                       + "\"m_isDeviceTestEnableCamera\":true,\"m_isDeviceTestEnableMic\":true,\"m_isDeviceTestEnablePlayer\":true}" },
                { tag: "device info", request: "deviceInfo://", answered: false },
                { tag: "ilive init", request: "qcloud://VoiceInit:acc1:pw1", answered: true, msg: "success",
                  calls: ["iliveEngine.init()", "iliveEngine.login(acc1,pw1)",
                          "cppLog.netInfo(recv H5:MASKED[qcloud://VoiceInit:acc1:pw1])"] },
                { tag: "trtc state", request: "trtc://VoiceTrtcState", answered: true, msg: "{\"m_isEnterRoom\":false}" },
                { tag: "device test", request: "module_device_test://", answered: true, calls: ["cppConfigFile.setHomeFlag(true)"] },
                { tag: "system info", request: "system_info://", answered: true, msg: "{\"cpu\":\"x\"}" },
                { tag: "quit class", request: "quitclassroom://", answered: true,
                  calls: ["recordDispatcher.stopRecord()", "cppLog.otherError(media role error)", "cppNotify.jsonUploadLogZip"] },
                { tag: "viewer", request: "user_viewer://online_state&[1]", answered: false },
                { tag: "screenshot", request: "capture_image://", answered: true, calls: ["cppNotify.jsonScreenshot"] },
                { tag: "record start", request: "record://{\"oper\":\"start\",\"token\":\"t1\",\"cls_user_type\":\"student\"}",
                  answered: true, calls: ["recordDispatcher.startRecord(t1,u7,student)"] },
                { tag: "record stop", request: "record://{\"oper\":\"stop\",\"token\":\"t1\"}", answered: true,
                  calls: ["recordDispatcher.stopRecord()", "recordDispatcher.handUpload(t1)"] },
                { tag: "record other", request: "record://{\"oper\":\"pause\",\"token\":\"t1\"}", answered: true,
                  absent: ["recordDispatcher.stopRecord()"] },
                { tag: "record not json", request: "record://{oper", answered: false },
                { tag: "reupload", request: "reupload_audio://{\"lesson_token\":\"L1\"}", answered: true,
                  calls: ["recordDispatcher.handUpload(L1)"] },
                { tag: "reupload list", request: "reupload_audio_list://a,b", answered: true,
                  calls: ["recordDispatcher.handUpload(a,false)", "recordDispatcher.handUpload(b,false)"] },
                { tag: "install update", request: "install_update://", answered: false },
                { tag: "reload", request: "local://ReloadUrl", answered: false, calls: ["cppCef.load(http://127.0.0.1/main/)"] },
                { tag: "finished", request: "local://Finished", answered: false },
                { tag: "js log", request: "js_log_write://text", answered: false },
                { tag: "close", request: "close_window", answered: false,
                  calls: ["cppLog.uiClick(H5 kvr app quit)", "cppWindow.close"] },
                { tag: "new window", request: "openNewWindow://{\"url\":\"https://x.test/a\",\"width\":300,\"height\":200,\"title\":\"T\"}",
                  answered: true, calls: ["cppCef.openNewWindow(cef2,T,https://x.test/a,300,200)"] },
                { tag: "new window file", request: "openNewWindow://{\"url\":\"file:///etc/passwd\",\"width\":3,\"height\":2}",
                  answered: false, absentPrefix: "cppCef.openNewWindow" },
                { tag: "new window script", request: "openNewWindow://{\"url\":\"javascript:alert(1)\"}",
                  answered: false, absentPrefix: "cppCef.openNewWindow" },
                { tag: "version", request: "jsVersion://", answered: true, msg: "5.1.5" },
                { tag: "updater", request: "jsInvokeStartUpdater://", answered: false },
                { tag: "unknown", request: "nothing://here", answered: false },
                // Names inside a payload select nothing: only the request's own name counts.
                { tag: "payload names", request: "js_log_write://jsVersion://close_window", answered: false,
                  absent: ["cppWindow.close"] },
            ]
        }
        function test_rows(data) {
            send("5", data.request)
            var a = answers()
            compare(a.length, data.answered ? 1 : 0, JSON.stringify(fakeLog.calls))
            if (data.answered) {
                compare(a[0].request, data.request)
                compare(a[0].id, "5")
                compare(a[0].status, "success")
                compare(a[0].successMsg, data.msg === undefined ? "success" : data.msg)
            }
            var calls = data.calls || []
            for (var i = 0; i < calls.length; ++i)
                verify(has(calls[i]), calls[i] + " in " + JSON.stringify(fakeLog.calls))
            var absent = data.absent || []
            for (var j = 0; j < absent.length; ++j)
                verify(!has(absent[j]), absent[j])
            if (data.absentPrefix)
                compare(fakeLog.countPrefix(data.absentPrefix), 0)
        }

        // The page's window sizes: finite positive numbers pass (kept within an int), anything
        // else is refused with a failure answer; no size keeps the window's own.
        function test_new_window_sizes_data() {
            return [
                { tag: "huge", width: "1e9", height: "1e9", call: "1000000000,1000000000" },
                { tag: "beyond int", width: "1e300", height: "20000", call: "2147483647,20000" },
                { tag: "fraction", width: "0.2", height: "\"480\"", call: "1,480" },
                { tag: "none", width: null, height: null, call: "0,0" },
                { tag: "zero", width: "0", height: "200" },
                { tag: "negative", width: "-5", height: "200" },
                { tag: "text", width: "\"wide\"", height: "200" },
                { tag: "object", width: "{\"a\":1}", height: "200" },
                { tag: "list", width: "[300]", height: "200" },
            ]
        }
        function test_new_window_sizes(data) {
            var fields = ["\"url\":\"https://x.test/a\"", "\"title\":\"T\""]
            if (data.width !== null)
                fields.push("\"width\":" + data.width)
            if (data.height !== null)
                fields.push("\"height\":" + data.height)
            var request = "openNewWindow://{" + fields.join(",") + "}"
            send("9", request)
            var a = answers()
            compare(a.length, 1, JSON.stringify(fakeLog.calls))
            compare(a[0].request, request)
            if (data.call !== undefined) {
                compare(a[0].status, "success")
                verify(has("cppCef.openNewWindow(cef2,T,https://x.test/a," + data.call + ")"), JSON.stringify(fakeLog.calls))
            } else {
                compare(a[0].status, "failure")
                compare(fakeLog.countPrefix("cppCef.openNewWindow"), 0)
                verify(has("cppLog.otherError(openNewWindow refused: bad window size)"), JSON.stringify(fakeLog.calls))
            }
        }

        // A start or stop is answered success only when the recorder took it.
        function test_record_answers_what_the_recorder_says_data() {
            return [
                { tag: "start refused", request: "record://{\"oper\":\"start\",\"token\":\"t1\",\"cls_user_type\":\"student\"}",
                  refusal: "无法打开录音文件" },
                { tag: "stop with nothing recorded", request: "record://{\"oper\":\"stop\",\"token\":\"t1\"}",
                  refusal: "没有正在进行的录制" },
            ]
        }
        function test_record_answers_what_the_recorder_says(data) {
            recordDispatcher.refusal = data.refusal
            send("8", data.request)
            var a = answers()
            compare(a.length, 1)
            compare(a[0].status, "failure")
            compare(a[0].id, "8")
            compare(a[0].request, data.request)
            compare(a[0].failureMsg, data.refusal)
        }
        function test_record_waits_for_the_recorder() {
            recordDispatcher.silent = true
            send("9", "record://{\"oper\":\"start\",\"token\":\"t2\",\"cls_user_type\":\"student\"}")
            send("10", "record://{\"oper\":\"start\",\"token\":\"t3\",\"cls_user_type\":\"student\"}")
            compare(answers().length, 0)
            // Another lesson's answer does not answer this one.
            recordDispatcher.sgRecordResult("start", "t3", true, "")
            compare(answers().length, 1)
            compare(answers()[0].id, "10")
            recordDispatcher.sgRecordResult("start", "t2", false, "没有登录用户")
            compare(answers().length, 2)
            compare(answers()[1].id, "9")
            compare(answers()[1].status, "failure")
            compare(answers()[1].failureMsg, "没有登录用户")
        }
        // Rows match whole names: a scheme row the request's scheme, any other row its whole name.
        function test_near_miss_names_data() {
            return [
                { tag: "version naming close", request: "jsVersion://close_window", answered: true, msg: "5.1.5",
                  absent: ["cppWindow.close", "cppLog.uiClick(H5 kvr app quit)"] },
                { tag: "course list naming close", request: "getOngoingCourse://close_window", answered: true,
                  absent: ["cppWindow.close"] },
                { tag: "close with scheme", request: "close_window://", answered: false, absent: ["cppWindow.close"] },
                { tag: "close longer", request: "close_windows", answered: false, absent: ["cppWindow.close"] },
                { tag: "scheme ending in user", request: "xuser://{\"userType\":\"teacher\",\"userID\":\"u9\",\"userName\":\"X\"}",
                  answered: false, absent: ["cppConfigFile.setUserID(u9)"] },
                { tag: "scheme ending in record", request: "myrecord://{\"oper\":\"start\",\"token\":\"t1\"}", answered: false,
                  absentPrefix: "recordDispatcher." },
                { tag: "longer list scheme", request: "reupload_audio_listx://a", answered: false,
                  absentPrefix: "recordDispatcher." },
                { tag: "camera word longer", request: "camera://ONE", answered: false },
                { tag: "camera scheme longer", request: "xcamera://OFF", answered: false },
                { tag: "state with scheme", request: "qcloud://VoiceQcloudState", answered: false },
                { tag: "state longer", request: "VoiceQcloudStates", answered: false },
                { tag: "reload word longer", request: "local://ReloadUrls", answered: false, absentPrefix: "cppCef.load" },
                { tag: "scheme only of a word row", request: "local://", answered: false, absentPrefix: "cppCef.load" },
            ]
        }
        function test_near_miss_names(data) { test_rows(data) }

        function test_reply_text_keeps_key_order() {
            send("7", "jsVersion://")
            compare(rawAnswers(), ["{\"request\":\"jsVersion://\",\"status\":\"success\",\"id\":\"7\",\"successMsg\":\"5.1.5\"}"])
            var failure = webview.jsobject.createFailureMsg("8", "x://", "3", "bad")
            compare(JSON.stringify(failure), "{\"request\":\"x://\",\"status\":\"failure\",\"id\":\"8\",\"failureVal\":\"3\",\"failureMsg\":\"bad\"}")
        }

        function test_messages_that_are_not_requests_are_dropped() {
            webview.route("not json")
            webview.route(JSON.stringify({ "msgName": "other", "id": "1", "request": "jsVersion://" }))
            webview.route(JSON.stringify({ "msgName": "openWeb", "url": "file:///etc/passwd" }))
            compare(rawAnswers().length, 0)
            verify(has("cppLog.otherError(openWeb refused: not a web address)"))
        }

        function test_web_addresses_data() {
            return [
                { tag: "http", url: "http://a.test/x", ok: true },
                { tag: "https upper", url: "HTTPS://a.test", ok: true },
                { tag: "file", url: "file:///etc/passwd", ok: false },
                { tag: "javascript", url: "javascript:alert(1)", ok: false },
                { tag: "custom scheme", url: "smb://host/share", ok: false },
                { tag: "no host", url: "http://", ok: false },
                { tag: "leading blank", url: " http://a.test", ok: false },
                { tag: "not text", url: undefined, ok: false },
            ]
        }
        function test_web_addresses(data) { compare(webview.isWebAddress(data.url), data.ok) }

        function test_signals_data() {
            return [
                { tag: "camera on", request: "camera://ON", signal: "sgOpenCamera", args: [true] },
                { tag: "camera off", request: "camera://OFF", signal: "sgOpenCamera", args: [false] },
                { tag: "viewer", request: "user_viewer://online_state&[{\"id\":1}]", signal: "sgUpdateOnlineState",
                  args: ["[{\"id\":1}]"] },
                { tag: "camera word longer", request: "camera://ONE", signal: "sgOpenCamera", args: null },
                { tag: "camera scheme longer", request: "xcamera://OFF", signal: "sgOpenCamera", args: null },
                { tag: "viewer without state", request: "user_viewer://other&[1]", signal: "sgUpdateOnlineState", args: null },
                { tag: "device test", request: "module_device_test://", signal: "sgOpenDeviceTestView", args: [] },
                // A join whose payload holds another request's name is still a join.
                { tag: "join naming user", request: "joinclassroom://{\"token\":\"c1\",\"cls_user_type\":\"student\",\"cls_category\":5,\"users\":[],\"classname\":\"user://x\"}",
                  signal: "sgJoinClassRoom", args: ["9", "joinclassroom://{\"token\":\"c1\",\"cls_user_type\":\"student\",\"cls_category\":5,\"users\":[],\"classname\":\"user://x\"}", "success"] },
            ]
        }
        function test_signals(data) {
            watch(spy, data.signal)
            send("9", data.request)
            if (data.args === null) {
                compare(spy.count, 0)
                return
            }
            compare(spy.count, 1)
            compare(spy.signalArguments[0].length, data.args.length)
            for (var i = 0; i < data.args.length; ++i)
                compare(spy.signalArguments[0][i], data.args[i])
        }

        function test_join_stores_class_and_sends_pen_setting() {
            cppConfigFile.penFlag = true
            watch(spy, "sgJoinClassRoom")
            send("3", "joinclassroom://{\"token\":\"c9\",\"classname\":\"Maths\",\"cls_user_type\":\"teacher\",\"cls_category\":6,\"users\":[{\"role\":\"student\",\"name\":\"Ann\"}]}")
            compare(spy.count, 1)
            verify(has("cppConfigFile.setCurrentToken(c9)"))
            verify(has("BCDevice.updateDevice"))
            verify(has("cppCef.sendToWeb(jsFunCtrl({\"writingPad\":true}))"))
            compare(KVRUserInfo.className(), "Maths")
            compare(KVRUserInfo.getClassType(), KVRUserInfo.ClassType_TrainingClass)
            compare(rawAnswers().length, 0)  // the class logic answers
            verify(!has("cppConfigFile.setUserID(u7)"))
        }

        function test_join_with_missing_device_data() {
            return [
                { tag: "both missing", devices: "NoMicNoSpeaker", category: 5, stops: true, text: "No microphone and" },
                { tag: "mic missing", devices: "NoMic", category: 1, stops: true, text: "No microphone was" },
                { tag: "speaker missing", devices: "NoSpeaker", category: 5, stops: true, text: "No speaker" },
                { tag: "training class", devices: "NoMic", category: 6, stops: false },
            ]
        }
        function test_join_with_missing_device(data) {
            cppConfigFile.devices = data.devices
            watch(spy, "sgAlertBoxView")
            watch(spy2, "sgJoinClassRoom")
            send("4", "joinclassroom://" + JSON.stringify({ "token": "c1", "classname": "Maths", "cls_user_type": "student",
                                                            "cls_category": data.category, "users": [] }))
            compare(rawAnswers().length, 0)
            compare(spy2.count, data.stops ? 0 : 1)
            compare(spy.count, data.stops ? 1 : 0)
            compare(fakeLog.countPrefix("cppNotify.triggerSgNotifyH5({\"func\":\"jsQuitRoomNotify\""), data.stops ? 1 : 0)
            if (data.stops) {
                var a = spy.signalArguments[0]
                compare(a[0], "")
                verify(String(a[1]).indexOf(data.text) === 0, a[1])
                compare(a[2], 1)
                compare(a[3], "")
                compare(a[4], "OK")
                compare(KVRUserInfo.getInnerClassUserRole(), KVRUserInfo.UserRole_Unknow)
            }
        }

        // Refused before anything is stored, and the page is told so.
        function test_join_refused_for_unknown_role_data() {
            return [
                { tag: "own role", join: { "token": "c1", "cls_user_type": "parent", "cls_category": 5, "users": [] } },
                { tag: "a participant's role", join: { "token": "c1", "cls_user_type": "student", "cls_category": 5,
                                                       "users": [{ "role": "parent", "id": 2 }] } },
            ]
        }
        function test_join_refused_for_unknown_role(data) {
            setClass("teacher", 1)
            watch(spy, "sgJoinClassRoom")
            send("4", "joinclassroom://" + JSON.stringify(data.join))
            compare(spy.count, 0)
            var a = answers()
            compare(a.length, 1)
            compare(a[0].status, "failure")
            compare(a[0].id, "4")
            compare(fakeLog.countPrefix("cppConfigFile.setCurrentToken"), 0)
            compare(fakeLog.countPrefix("cppCef.sendToWeb(jsFunCtrl"), 0)
            compare(KVRUserInfo.getInnerClassUserRole(), KVRUserInfo.UserRole_Teacher)
            compare(KVRUserInfo.classToken(), "c1")
        }

        function test_sign_in() {
            watch(spy, "sgUpdateUserRole")
            watch(spy2, "sgH5version")
            var request = "user://{\"userType\":\"jiaowu\",\"userID\":\"u1\",\"userName\":\"Bob\",\"token\":\"secret\",\"H5version\":\"2.0\"}"
            send("2", request)
            compare(answers().length, 1)
            compare(spy.signalArguments[0][0], "Hi! welcome Bob assistant")
            compare(spy2.signalArguments[0][0], "2.0")
            verify(has("cppConfigFile.setUserID(u1)"))
            verify(has("cppConfigFile.setUserType(jiaowu)"))
            verify(has("cppConfigFile.setUserNmae(Bob)"))
            verify(has("recordDispatcher.autoUpload()"))
            compare(KVRUserInfo.userToken(), "secret")
            // The token reaches the log only through the masking helper.
            var logged = fakeLog.calls.filter(function (c) { return c.indexOf("cppLog.") === 0 && c.indexOf("secret") >= 0 })
            verify(logged.length > 0)
            for (var i = 0; i < logged.length; ++i)
                verify(logged[i].indexOf("MASKED[") >= 0, logged[i])
        }

        // Nothing is stored and the page hears the refusal.
        function test_sign_in_refused_data() {
            return [
                { tag: "unknown role", fields: "\"userType\":\"parent\",\"userID\":\"u2\"" },
                { tag: "role in an array", fields: "\"userType\":[\"student\"],\"userID\":\"u2\"" },
                { tag: "id as an object", fields: "\"userType\":\"student\",\"userID\":{\"a\":1}" },
                { tag: "name as a boolean", fields: "\"userType\":\"student\",\"userID\":\"u2\",\"userName\":true" },
                { tag: "token null", fields: "\"userType\":\"student\",\"userID\":\"u2\",\"token\":null" },
                { tag: "version as an object", fields: "\"userType\":\"student\",\"userID\":\"u2\",\"H5version\":{}" },
            ]
        }
        function test_sign_in_refused(data) {
            watch(spy, "sgUpdateUserRole")
            send("2", "user://{" + data.fields + "}")
            var a = answers()
            compare(a.length, 1)
            compare(a[0].status, "failure")
            compare(a[0].id, "2")
            compare(spy.count, 0)
            compare(fakeLog.countPrefix("cppConfigFile.setUser"), 0)
            compare(fakeLog.countPrefix("recordDispatcher.autoUpload"), 0)
            compare(fakeLog.countPrefix("cppLog.otherError(user sign-in refused"), 1)
            compare(KVRUserInfo.userId(), "u7")
        }

        function test_sign_in_takes_a_numeric_id_as_text() {
            send("3", "user://{\"userType\":\"student\",\"userID\":12345,\"userName\":\"Ann\",\"token\":\"t\"}")
            compare(answers()[0].status, "success")
            compare(KVRUserInfo.userId(), "12345")
            verify(has("cppConfigFile.setUserID(12345)"))
            verify(KVRUserInfo.setUserInfo("student", "u7", "Ann", "tok"))
        }

        function test_device_control_data() {
            var T = KVRUserInfo
            return [
                { tag: "zego mic off through agora name", media: T.MediaType_ZgRtc, req: "agora", device: "mic", status: "close",
                  calls: ["zgRtcEngine.enableLocalAudio(false)"] },
                { tag: "agora player on", media: T.MediaType_Agora, req: "agora", device: "player", status: "open",
                  calls: ["agoraEngine.muteAllRemoteAudioStreams(false)", "agoraEngine.setPlayerDrive(spk-1)"] },
                { tag: "trtc player off", media: T.MediaType_TRtc, req: "trtc", device: "player", status: "off",
                  calls: ["trtcEngine.muteAllRemoteAudioStreams(true)"], absent: ["trtcEngine.setPlayerDrive(spk-1)"] },
                { tag: "trtc mic on", media: T.MediaType_TRtc, req: "zego", device: "mic", status: "open",
                  calls: ["trtcEngine.setMicDrive(mic-1)", "trtcEngine.enableLocalAudio(true)"] },
                { tag: "ilive speaker on", media: T.MediaType_ILive, req: "qcloud", device: "player", status: "open",
                  calls: ["iliveEngine.setSpeaker(spk-1)"] },
                { tag: "ilive mic off", media: T.MediaType_ILive, req: "qcloud", device: "mic", status: "x", calls: ["iliveEngine.closeMic()"] },
                { tag: "ilive camera teacher", media: T.MediaType_ILive, req: "qcloud", device: "camera", status: "open",
                  role: "teacher", category: 1, calls: ["iliveEngine.setCamera(cam-1)"], background: false },
                { tag: "ilive camera assistant", media: T.MediaType_ILive, req: "qcloud", device: "camera", status: "open",
                  role: "jiaowu", category: 1, absent: ["iliveEngine.setCamera(cam-1)"], background: false },
                { tag: "ilive camera off", media: T.MediaType_ILive, req: "qcloud", device: "camera", status: "off",
                  role: "student", category: 1, calls: ["iliveEngine.closeCamera()"], background: true },
                { tag: "agora camera student", media: T.MediaType_Agora, req: "agora", device: "camera", status: "open",
                  role: "student", category: 5, calls: ["agoraEngine.enableLocalVideo(true)"], background: false },
                { tag: "agora camera assistant", media: T.MediaType_Agora, req: "agora", device: "camera", status: "open",
                  role: "jiaowu", category: 5, absent: ["agoraEngine.enableLocalVideo(true)"], background: false },
                { tag: "agora camera training student", media: T.MediaType_Agora, req: "agora", device: "camera", status: "open",
                  role: "student", category: 6, absent: ["agoraEngine.enableLocalVideo(true)"], background: false },
                { tag: "agora camera off assistant", media: T.MediaType_Agora, req: "agora", device: "camera", status: "off",
                  role: "jiaowu", category: 5, calls: ["agoraEngine.enableLocalVideo(false)"], background: true },
                { tag: "no provider camera on", media: T.MediaType_Unknow, req: "agora", device: "camera", status: "open",
                  calls: ["cppLog.avError(unknow media channel1)"], background: false },
                { tag: "no provider camera off", media: T.MediaType_Unknow, req: "trtc", device: "camera", status: "off",
                  calls: ["cppLog.avError(unknow media channel2)"], background: true },
                { tag: "unknown device", media: T.MediaType_ZgRtc, req: "zego", device: "speaker", status: "open",
                  calls: ["cppLog.otherError(VoiceDevice Control Unknow protocol!)"] },
            ]
        }
        function test_device_control(data) {
            if (data.role)
                setClass(data.role, data.category)
            KVRUserInfo.setUseMediaType(data.media)
            watch(spy, "sgShowSelfVideoBackgroundView")
            fakeLog.clear()
            var request = data.req + "://VoiceDeviceControl&" + JSON.stringify({ "device": data.device, "status": data.status })
            send("6", request)
            compare(answers().length, 1)
            compare(answers()[0].successMsg, "success")
            var calls = data.calls || []
            for (var i = 0; i < calls.length; ++i)
                verify(has(calls[i]), calls[i] + " in " + JSON.stringify(fakeLog.calls))
            var absent = data.absent || []
            for (var j = 0; j < absent.length; ++j)
                verify(!has(absent[j]), absent[j])
            var engineCalls = fakeLog.calls.filter(function (c) { return /^(agora|trtc|zgRtc|ilive)Engine\./.test(c) })
            compare(engineCalls.length, calls.filter(function (c) { return c.indexOf("Engine.") > 0 }).length,
                    JSON.stringify(engineCalls))
            if (data.background === undefined) {
                compare(spy.count, 0)
            } else {
                compare(spy.count, 1)
                compare(spy.signalArguments[0][0], data.background)
            }
        }

        function test_lock_data() {
            return [
                { tag: "number 1 locks", status: 1, before: false, after: true },
                { tag: "text 1 does nothing", status: "1", before: false, after: false },
                { tag: "number 0 unlocks", status: 0, before: true, after: false },
                { tag: "missing device blocks", status: 1, before: false, after: false, devices: "NoMic" },
            ]
        }
        function test_lock(data) {
            cppLockScreen.locked = data.before
            cppConfigFile.devices = data.devices || ""
            send("1", "lock_win_top://" + JSON.stringify({ "status": data.status }))
            compare(cppLockScreen.locked, data.after)
            compare(answers().length, 1)
        }

        function test_running_course_reminder_once_per_run() {
            watch(spy, "sgMessageBoxView")
            send("1", "getOngoingCourse://[1]")
            compare(webview.isgetOngoingCourse, true)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "openClassList")
            compare(spy.signalArguments[0][2], 1)
            compare(spy.signalArguments[0][3], "")
            compare(spy.signalArguments[0][4], "GoTo")
            send("2", "getOngoingCourse://[1]")
            compare(spy.count, 1)
            send("3", "getOngoingCourse://[]")
            compare(webview.isgetOngoingCourse, false)
            compare(answers().length, 3)
        }

        function test_first_empty_course_list_uses_up_the_reminder() {
            watch(spy, "sgMessageBoxView")
            send("1", "getOngoingCourse://[]")
            compare(webview.isgetOngoingCourse, false)
            send("2", "getOngoingCourse://[1]")
            compare(webview.isgetOngoingCourse, true)
            compare(spy.count, 0)
        }

        function test_quit_leaves_room_and_unlocks() {
            KVRUserInfo.setUseMediaType(KVRUserInfo.MediaType_TRtc)
            cppLockScreen.locked = true
            watch(spy, "sgQuitClassRoom")
            watch(spy2, "sgOutTRtcRoom")
            send("1", "quitclassroom://")
            compare(spy.count, 1)
            compare(spy2.count, 1)
            verify(has("trtcEngine.exitRoom()"))
            compare(cppLockScreen.locked, false)
            compare(KVRUserInfo.getUseMediaType(), KVRUserInfo.MediaType_Unknow)
            verify(KVRMsgId.hasCallBackMessage("trtc://VoiceRoomLogout"))
            compare(answers().length, 1)
        }

        // The real queue: the open room is left first, with an empty deferred answer; the
        // login runs when the queue hands it back and is answered with the queued id.
        function test_queued_login_leaves_open_room_first() {
            KVRUserInfo.setUseMediaType(KVRUserInfo.MediaType_Agora)
            watch(spy, "sgOutAgoraRoom")
            watch(spy2, "sgJoinZegoRoom")
            var request = "zego://VoiceRoomLogin:{\"courseId\":\"R9\",\"uid\":\"u5\"}"
            send("21", request)
            compare(spy.count, 1)
            verify(has("agoraEngine.exitRoom()"))
            verify(has("recordDispatcher.switchChannel()"))
            verify(KVRMsgId.hasCallBackMessage("agora://VoiceRoomLogout"))
            compare(KVRMsgId.getCallBackMessageID("agora://VoiceRoomLogout"), "")
            compare(KVRMsgId.getCallBackMessageRequest("agora://VoiceRoomLogout"), "")
            compare(answers().length, 0)
            // What the provider's leave does in the class logic.
            KVRMsgId.completedCallBackMessage("agora://VoiceRoomLogout")
            tryVerify(function () { return answers().length === 1 }, 30000)
            compare(answers()[0].id, "21")
            compare(answers()[0].request, request)
            compare(spy2.count, 1)
            verify(has("zgRtcEngine.init()"))
            verify(has("zgRtcEngine.loginRoom(R9,u5,u5)"))
            compare(KVRUserInfo.getZgRtcRoomId(), "R9")
        }

        function test_queued_logins_per_provider_data() {
            return [
                { tag: "agora", request: "agora://VoiceRoomLogin:{\"sig\":\"k\",\"courseId\":\"ch\",\"uid\":\"7\"}",
                  signal: "sgJoinAgoraRoom", calls: ["agoraEngine.init()", "agoraEngine.enterRoom(7,k,ch)"] },
                { tag: "ilive", request: "qcloud://VoiceRoomLogin:{\"courseId\":\"42\"}",
                  signal: "sgJoinILiveRoom", calls: ["iliveEngine.createRoomAndJoin()"] },
                { tag: "trtc", request: "trtc://VoiceRoomLogin:{\"sig\":\"s\",\"courseId\":\"43\",\"uid\":\"8\"}",
                  signal: "sgJoinTRtcRoom", calls: ["trtcEngine.init()", "trtcEngine.enterRoom(8,s,43)"] },
                { tag: "agora without camera", camera: "", request: "agora://VoiceRoomLogin:{\"sig\":\"k\",\"courseId\":\"ch\",\"uid\":\"7\"}",
                  signal: "sgJoinAgoraRoom", calls: ["cppLog.avError(camera not exist!)", "agoraEngine.enterRoom(7,k,ch)"] },
            ]
        }
        function test_queued_logins_per_provider(data) {
            if (data.camera !== undefined)
                cppConfigFile.cameraId = data.camera
            watch(spy, data.signal)
            send("30", data.request)
            tryVerify(function () { return answers().length === 1 }, 30000)
            compare(answers()[0].id, "30")
            compare(spy.count, 1)
            for (var i = 0; i < data.calls.length; ++i)
                verify(has(data.calls[i]), data.calls[i] + " in " + JSON.stringify(fakeLog.calls))
        }

        // A room number no provider takes is answered with a failure and logged, and the key is
        // done: the next login of it runs.
        function test_queued_login_with_an_impossible_room_data() {
            return [
                { tag: "ilive overflow", key: "qcloud", request: "qcloud://VoiceRoomLogin:{\"courseId\":1e400}",
                  good: "qcloud://VoiceRoomLogin:{\"courseId\":\"42\"}", signal: "sgJoinILiveRoom" },
                { tag: "ilive fraction", key: "qcloud", request: "qcloud://VoiceRoomLogin:{\"courseId\":1.5}",
                  good: "qcloud://VoiceRoomLogin:{\"courseId\":42}", signal: "sgJoinILiveRoom" },
                { tag: "ilive text", key: "qcloud", request: "qcloud://VoiceRoomLogin:{\"courseId\":\"room\"}",
                  good: "qcloud://VoiceRoomLogin:{\"courseId\":42}", signal: "sgJoinILiveRoom" },
                { tag: "trtc beyond int", key: "trtc", request: "trtc://VoiceRoomLogin:{\"sig\":\"s\",\"courseId\":4294967296,\"uid\":\"8\"}",
                  good: "trtc://VoiceRoomLogin:{\"sig\":\"s\",\"courseId\":\"43\",\"uid\":\"8\"}", signal: "sgJoinTRtcRoom" },
            ]
        }
        function test_queued_login_with_an_impossible_room(data) {
            watch(spy, data.signal)
            send("40", data.request)
            tryVerify(function () { return answers().length === 1 }, 30000, JSON.stringify(fakeLog.calls))
            compare(answers()[0].status, "failure")
            compare(answers()[0].id, "40")
            compare(spy.count, 0)
            compare(fakeLog.countPrefix("cppLog.otherError(" + data.key + " room login refused"), 1)
            send("41", data.good)
            tryVerify(function () { return answers().length === 2 }, 30000)
            compare(answers()[1].status, "success")
            compare(answers()[1].id, "41")
            compare(spy.count, 1)
        }

        function test_login_with_missing_device_is_not_answered() {
            cppConfigFile.devices = "NoSpeaker"
            watch(spy, "sgAlertBoxView")
            send("31", "agora://VoiceRoomLogin:{\"sig\":\"k\",\"courseId\":\"ch\",\"uid\":\"7\"}")
            tryVerify(function () { return spy.count === 1 }, 30000)
            verify(String(spy.signalArguments[0][1]).indexOf("No speaker") === 0)
            compare(fakeLog.countPrefix("cppNotify.triggerSgNotifyH5({\"func\":\"jsQuitRoomNotify\""), 1)
            compare(fakeLog.countPrefix("agoraEngine.enterRoom"), 0)
            // The key was completed: the next login of it runs.
            cppConfigFile.devices = ""
            send("32", "agora://VoiceRoomLogin:{\"sig\":\"k\",\"courseId\":\"ch\",\"uid\":\"7\"}")
            tryVerify(function () { return answers().length === 1 }, 30000)
            compare(answers()[0].id, "32")
        }

        function test_notifications_become_page_calls() {
            cppNotify.sgNotifyH5("{\"func\":\"jsVideoHeight\",\"param\":[\"360\",\"240\"]}")
            verify(has("cppCef.sendToWeb(jsVideoHeight(\"360\",\"240\"))"), JSON.stringify(fakeLog.calls))
            cppNotify.sgNotifyH5("{\"func\":\"jsQuitRoomNotify\",\"param\":[\"\"]}")
            verify(has("cppCef.sendToWeb(jsQuitRoomNotify(\"\"))"))
            cppNotify.sgNotifyH5("{\"func\":\"jsDelay\",\"param\":[12,true]}")
            verify(has("cppCef.sendToWeb(jsDelay(\"12\",\"true\"))"))
            fakeLog.clear()
            cppNotify.sgNotifyH5("{broken")
            compare(fakeLog.calls, ["cppLog.otherInfo(call H5:MASKED[{broken])", "cppLog.netError(parse json error)"])
        }

        function test_message_box_on_request() {
            watch(spy, "sgMessageBoxView")
            cppNotify.sgNotifyQML("{\"func\":\"MessageBox\",\"param\":[\"box\",\"text\",2,\"no\",\"yes\"]}")
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "box")
            compare(spy.signalArguments[0][1], "text")
            compare(spy.signalArguments[0][2], 2)
            compare(spy.signalArguments[0][3], "no")
            compare(spy.signalArguments[0][4], "yes")
            cppNotify.sgNotifyQML("{\"func\":\"Other\",\"param\":[]}")
            cppNotify.sgNotifyQML("nope")
            compare(spy.count, 1)
            verify(has("cppLog.netError(parse json error)"))
        }

        // The main window hosts the dispatcher and hands it the browser's messages.
        function test_main_window_routes_page_messages() {
            var component = Qt.createComponent("qrc:/kvr_controls/KVRWindow.qml")
            compare(component.status, Component.Ready, component.errorString())
            var shell = createTemporaryObject(component, host)
            var hosted = findChild(findChild(shell, "root_cef"), "m_webview")
            verify(hosted)
            fakeLog.clear()
            cppCef.sgWebMsgReceived(JSON.stringify({ "msgName": "callQML", "id": "1", "request": "jsVersion://" }))
            compare(answers().length, 1)
            cppCef.sgWebMsgReceived(JSON.stringify({ "msgName": "callQML", "id": "2",
                "request": "user://{\"userType\":\"teacher\",\"userID\":\"u1\",\"userName\":\"Bob\",\"token\":\"t\",\"H5version\":\"3.1\"}" }))
            compare(shell.typeText.text, "Hi! welcome Bob teacher")
            compare(shell.h5version, "3.1")
        }
    }
}
