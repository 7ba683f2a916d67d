import QtQuick 2.15

// Answers the class page's requests ("callQML" messages), turns native notifications into
// calls of page functions and opens message boxes on request of the native side.
Item {
    id: m_webview
    visible: false

    property alias jsobject: m_object

    // The last "getOngoingCourse://" listed a running course (read by the close button).
    property bool isgetOngoingCourse: false
    // The reminder of a running course is shown once per run.
    property bool isgetOngoingCourseInit: false

    // Shared native singletons. Resolved by import at creation so that a host without them
    // (a test bed) still loads this item; tests may set their own.
    property var msgQueue: _singleton("KVRMsgId")
    property var userInfo: _singleton("KVRUserInfo")
    property var device: _singleton("BCDevice")

    // Values of KVRUserInfo's enumerations.
    readonly property int mediaUnknow: 0
    readonly property int mediaILive: 1
    readonly property int mediaAgora: 2
    readonly property int mediaTRtc: 3
    readonly property int mediaZgRtc: 4
    readonly property int roleTeacher: 1
    readonly property int roleStudent: 2
    readonly property int roleAssistant: 3
    readonly property int classTraining: 6

    signal sgOpenDeviceTestView()
    signal sgAlertBoxView(string boxId, string msg, int buttonCount, string cancel_button, string ok_button)
    signal sgMessageBoxView(string boxId, string msg, int buttonCount, string cancel_button, string ok_button)
    signal sgUpdateUserRole(string text)
    signal sgUpdateOnlineState(string content)
    signal sgJoinILiveRoom()
    signal sgOutILiveRoom()
    signal sgJoinAgoraRoom()
    signal sgOutAgoraRoom()
    signal sgJoinTRtcRoom()
    signal sgOutTRtcRoom()
    signal sgJoinZegoRoom()
    signal sgOutZegoRoom()
    signal sgJoinClassRoom(string id, string request, string msg)
    signal sgQuitClassRoom()
    signal sgH5version(string version)
    signal sgShowSelfVideoBackgroundView(bool flag)
    signal sgOpenCamera(bool action)

    function _singleton(name) {
        try {
            var holder = Qt.createQmlObject("import QtQml 2.15\nimport " + name + " 1.0\nQtObject { property var o: "
                                            + name + " }", m_webview, "singleton_" + name)
            var instance = holder.o
            holder.destroy()
            return instance
        } catch (e) {
            return null
        }
    }

    // Objects by name, or null. Those that exist are called directly everywhere else; the
    // providers, the desktop lock and the device back-end come with later parts of the client
    // and are reached only through `_can`/`_call`, which say once that one is absent.
    function _ctx(name) {
        switch (name) {
        case "cppCef": return typeof cppCef !== "undefined" ? cppCef : null
        case "cppLog": return typeof cppLog !== "undefined" ? cppLog : null
        case "cppTool": return typeof cppTool !== "undefined" ? cppTool : null
        case "cppNotify": return typeof cppNotify !== "undefined" ? cppNotify : null
        case "cppConfigFile": return typeof cppConfigFile !== "undefined" ? cppConfigFile : null
        case "cppLockScreen": return typeof cppLockScreen !== "undefined" ? cppLockScreen : null
        case "cppWindow": return typeof cppWindow !== "undefined" ? cppWindow : null
        case "recordDispatcher": return typeof recordDispatcher !== "undefined" ? recordDispatcher : null
        case "iliveEngine": return typeof iliveEngine !== "undefined" ? iliveEngine : null
        case "agoraEngine": return typeof agoraEngine !== "undefined" ? agoraEngine : null
        case "trtcEngine": return typeof trtcEngine !== "undefined" ? trtcEngine : null
        case "zgRtcEngine": return typeof zgRtcEngine !== "undefined" ? zgRtcEngine : null
        case "BCDevice": return device
        }
        return null
    }
    // Names of absent objects already logged.
    property var absentSaid: ({})
    // Whether name.fn can be called. An absent object is logged once; a missing method of an
    // object that exists is an error, logged with its name at every call.
    function _can(name, fn) {
        var o = _ctx(name)
        if (!o) {
            if (!absentSaid[name]) {
                absentSaid[name] = true
                cppLog.otherWarn(name + " is not available: its calls are skipped")
            }
            return false
        }
        if (typeof o[fn] === "function")
            return true
        cppLog.otherError("missing method " + name + "." + fn)
        return false
    }
    // Calls name.fn(args...) when `_can` allows it; undefined otherwise.
    function _call(name, fn) {
        if (!_can(name, fn))
            return undefined
        var o = _ctx(name)
        return o[fn].apply(o, Array.prototype.slice.call(arguments, 2))
    }
    // The user store's fn(args...); a missing method is logged with its name.
    function _user(fn) {
        if (!userInfo || typeof userInfo[fn] !== "function") {
            cppLog.otherError("missing method KVRUserInfo." + fn)
            return undefined
        }
        return userInfo[fn].apply(userInfo, Array.prototype.slice.call(arguments, 1))
    }
    function _s(v) { return v === undefined || v === null ? "" : String(v) }
    // Credentials never reach the log in clear.
    function _mask(text) { return cppTool.maskCredentials(text) }
    // How an outside text (a page request, a notification) is logged: masked, then cut to a
    // bounded head with its length by the native helper every log line uses.
    function _logged(text) { return _s(cppTool.clipForLog(_s(_mask(text)))) }
    // A page value given as text: a text, or a finite number written as one; missing gives "".
    // Anything else (object, array, boolean, null) gives null: the request is refused.
    function _textField(v) {
        if (v === undefined)
            return ""
        if (typeof v === "string")
            return v
        if (typeof v === "number" && isFinite(v))
            return String(v)
        return null
    }
    // A room number the providers take (a whole number in int range, or its text); NaN when the
    // value is none.
    function _roomNumber(v) {
        var n = typeof v === "number" ? v : (typeof v === "string" && v.trim() !== "" ? Number(v) : NaN)
        return isFinite(n) && Math.floor(n) === n && n >= 0 && n <= 2147483647 ? n : NaN
    }

    // The request's name: scheme, "//" and the word after it, without any payload. Rows are
    // matched against this only, so a payload can never select another row.
    readonly property var headPattern: /^[A-Za-z0-9_]*(?::\/\/[A-Za-z0-9_]*)?/
    function head(request) {
        var m = headPattern.exec(_s(request))
        return m ? m[0] : ""
    }
    function tailOf(request) {
        var r = _s(request)
        var at = r.indexOf("//")
        return at < 0 ? "" : r.substring(at + 2)
    }
    function loginPayloadOf(request) {
        var r = _s(request)
        var at = r.indexOf(":{")
        return at < 0 ? "" : r.substring(at + 1)
    }
    function afterAmpersand(text) {
        var at = text.indexOf("&")
        return at < 0 ? "" : text.substring(at + 1)
    }
    function isWebAddress(url) { return /^https?:\/\/[^\s\/?#]+/i.test(_s(url)) }

    // A JavaScript string literal that evaluates to exactly this text.
    function quoteJs(value) {
        var text = typeof value === "string" ? value
                 : (value !== null && typeof value === "object") ? JSON.stringify(value) : _s(value)
        return quoteJsonForScript(text)
    }
    function pageCall(func, params) {
        var args = []
        for (var i = 0; i < params.length; ++i)
            args.push(quoteJs(params[i]))
        return func + "(" + args.join(",") + ")"
    }

    // Routing of the browser's process messages.
    function route(msgStr) {
        var message
        try {
            message = JSON.parse(msgStr)
        } catch (e) {
            return
        }
        if (!message || typeof message !== "object")
            return
        if (message.msgName === "callQML") {
            m_object.dispatch(message)
        } else if (message.msgName === "openWeb") {
            if (isWebAddress(message.url))
                Qt.openUrlExternally(message.url)
            else
                cppLog.otherError("openWeb refused: not a web address")
        }
    }

    function closeChannel(id, request) {
        var type = userInfo.getUseMediaType()
        var key, engine, leave, out
        if (type === mediaAgora) {
            key = "agora://VoiceRoomLogout"; engine = "agoraEngine"; leave = "exitRoom"; out = sgOutAgoraRoom
        } else if (type === mediaILive) {
            key = "qcloud://VoiceRoomLogout"; engine = "iliveEngine"; leave = "quitRoom"; out = sgOutILiveRoom
        } else if (type === mediaTRtc) {
            key = "trtc://VoiceRoomLogout"; engine = "trtcEngine"; leave = "exitRoom"; out = sgOutTRtcRoom
        } else if (type === mediaZgRtc) {
            key = "zego://VoiceRoomLogout"; engine = "zgRtcEngine"; leave = "logoutRoom"; out = sgOutZegoRoom
        } else {
            cppLog.otherError("media role error")
            return
        }
        msgQueue.addCallBackMessage(key, _s(id), _s(request), "success")
        _call(engine, leave)
        exitChnnals()
        userInfo.setUseMediaType(mediaUnknow)
        recordDispatcher.switchChannel()
        out()
    }
    function exitChnnals() { _call("iliveEngine", "quitRoom") }

    // Deliveries of the request queue: the login of the key runs, then the key is done.
    Connections {
        target: m_webview.msgQueue
        ignoreUnknownSignals: true
        function onSgGetMsgId(key, id, request, msg) {
            try {
                switch (key) {
                case "agora://VoiceRoomLogin": m_object.agora_voiceRoomLogin(id, request, msg); break
                case "qcloud://VoiceRoomLogin": m_object.qcloud_voiceRoomLogin(id, request, msg); break
                case "trtc://VoiceRoomLogin": m_object.trtc_voiceRoomLogin(id, request, msg); break
                case "zego://VoiceRoomLogin": m_object.zego_voiceRoomLogin(id, request, msg); break
                }
            } catch (e) {
                m_object.failed(id, request, e)
            }
            // Whatever the login did, the key is done: the next login of it runs.
            m_webview.msgQueue.completedMessage(key)
        }
    }

    Connections {
        target: m_webview._ctx("cppNotify")
        ignoreUnknownSignals: true
        function onSgNotifyH5(json) {
            cppLog.otherInfo("call H5:" + m_webview._logged(json))
            var call
            try {
                var n = JSON.parse(json)
                call = m_webview.pageCall(n.func, Array.isArray(n.param) ? n.param : [])
            } catch (e) {
                cppLog.netError("parse json error")
                return
            }
            cppCef.sendToWeb(call)
        }
        function onSgNotifyQML(json) {
            cppLog.otherInfo("call QML:" + m_webview._logged(json))
            var n
            try {
                n = JSON.parse(json)
            } catch (e) {
                cppLog.netError("parse json error")
                return
            }
            if (n && n.func === "MessageBox" && Array.isArray(n.param))
                m_webview.sgMessageBoxView(m_webview._s(n.param[0]), m_webview._s(n.param[1]), Number(n.param[2]),
                                           m_webview._s(n.param[3]), m_webview._s(n.param[4]))
        }
    }

    QtObject {
        id: m_object
        objectName: "m_object"

        // Rows in test order: [text matched in the request's name, handler].
        readonly property var rows: [
            ["agora://VoiceAgoraState", function (c) {
                answer(c, JSON.stringify({ "m_isEnterRoom": !!m_webview.userInfo.getIsEnterAgora() }))
            }],
            ["camera://ON", function (c) { m_webview.sgOpenCamera(true) }],
            ["camera://OFF", function (c) { m_webview.sgOpenCamera(false) }],
            ["agora://VoiceRoomLogin", function (c) { queueLogin("agora://VoiceRoomLogin", c) }],
            ["qcloud://VoiceRoomLogin", function (c) { queueLogin("qcloud://VoiceRoomLogin", c) }],
            ["trtc://VoiceRoomLogin", function (c) { queueLogin("trtc://VoiceRoomLogin", c) }],
            ["zego://VoiceRoomLogin", function (c) { queueLogin("zego://VoiceRoomLogin", c) }],
            ["qcloud://VoiceLogout", function (c) { m_webview._call("iliveEngine", "logout") }],
            ["agora://VoiceDeviceControl", function (c) { deviceControl(c) }],
            ["qcloud://VoiceDeviceControl", function (c) { deviceControl(c) }],
            ["trtc://VoiceDeviceControl", function (c) { deviceControl(c) }],
            ["zego://VoiceDeviceControl", function (c) { deviceControl(c) }],
            ["VoiceQcloudState", function (c) {
                var entered = !!m_webview.userInfo.getIsEnterILive()
                answer(c, JSON.stringify({
                    "m_isExitDemo": false, "m_isLogin": entered, "m_isEnterRoom": entered,
                    "m_isEnableCamera": false, "m_isEnableMic": false, "m_isEnablePlayer": false,
                    "m_isStartDeviceTest": false, "m_isDeviceTestEnableCamera": true,
                    "m_isDeviceTestEnableMic": true, "m_isDeviceTestEnablePlayer": true
                }))
            }],
            ["deviceInfo://", null],
            ["qcloud://VoiceInit", function (c) {
                var parts = c.tail.split(":")
                m_webview.userInfo.setILiveUserAndPass(m_webview._s(parts[1]), m_webview._s(parts[2]))
                if (m_webview._can("iliveEngine", "init") && m_webview._can("iliveEngine", "login")) {
                    iliveEngine.init()
                    iliveEngine.login(m_webview.userInfo.getILiveUserSelf(), m_webview.userInfo.getILiveUserPass())
                }
                answer(c)
            }],
            ["trtc://VoiceTrtcState", function (c) {
                answer(c, JSON.stringify({ "m_isEnterRoom": !!m_webview.userInfo.getIsEnterTRtc() }))
            }],
            ["user://", function (c) { signIn(c) }],
            ["module_device_test://", function (c) {
                cppConfigFile.setHomeFlag(true)
                m_webview.sgOpenDeviceTestView()
                answer(c)
            }],
            ["system_info://", function (c) {
                // The answer is the report itself.
                if (!m_webview._can("cppNotify", "jsonSystemInfo"))
                    return refuse(c, "cppNotify.jsonSystemInfo")
                answer(c, m_webview._s(cppNotify.jsonSystemInfo()))
            }],
            ["joinclassroom://", function (c) { joinClass(c) }],
            ["quitclassroom://", function (c) { quitClass(c) }],
            ["user_viewer://", function (c) {
                if (c.tail.indexOf("online_state") >= 0)
                    m_webview.sgUpdateOnlineState(m_webview.afterAmpersand(c.tail))
            }],
            ["capture_image://", function (c) {
                if (!m_webview._can("cppNotify", "jsonScreenshot"))
                    return refuse(c, "cppNotify.jsonScreenshot")
                cppNotify.jsonScreenshot()
                answer(c)
            }],
            ["record://", (function () {
                // Answered once the recorder says whether it took the start or stop; results
                // come in request order per operation (a start also by its token).
                var pending = []
                var listening = false
                function onResult(oper, token, accepted, reason) {
                    for (var i = 0; i < pending.length; ++i) {
                        var p = pending[i]
                        if (p.oper !== oper || (oper === "start" && p.token !== token))
                            continue
                        pending.splice(i, 1)
                        if (accepted)
                            answer(p.c)
                        else
                            callback(createFailureMsg(p.c.id, p.c.request, "-1", m_webview._s(reason)))
                        return
                    }
                }
                return function (c) {
                    var o = parseTail(c)
                    if (!o)
                        return
                    m_webview._user("setCourseToken", m_webview._s(o.token))
                    if (o.oper !== "start" && o.oper !== "stop") {
                        answer(c)
                        return
                    }
                    var recorder = m_webview._ctx("recordDispatcher")
                    if (!recorder) {
                        cppLog.avError("record: no recorder")
                        callback(createFailureMsg(c.id, c.request, "-1", "录制模块不可用"))
                        return
                    }
                    if (!listening) {
                        recorder.sgRecordResult.connect(onResult)
                        listening = true
                    }
                    var token = m_webview._s(o.token)
                    pending.push({ "oper": o.oper, "token": token, "c": c })
                    if (o.oper === "start") {
                        recorder.startRecord(token, m_webview._s(m_webview._user("userId")),
                                             m_webview._s(o.cls_user_type))
                    } else {
                        recorder.stopRecord()
                        m_webview._call("recordDispatcher", "handUpload", token)
                    }
                }
            })()],
            ["reupload_audio://", function (c) {
                var o = parseTail(c)
                if (!o)
                    return
                if (!m_webview._can("recordDispatcher", "handUpload"))
                    return refuse(c, "recordDispatcher.handUpload")
                recordDispatcher.handUpload(m_webview._s(o.lesson_token))
                answer(c)
            }],
            ["lock_win_top://", function (c) {
                var o = parseTail(c)
                if (!o)
                    return
                if (m_webview._s(cppConfigFile.existNecessaryDevice()) === "") {
                    if (o.status === 1)
                        m_webview._call("cppLockScreen", "startLock")
                    else if (o.status === 0)
                        m_webview._call("cppLockScreen", "stopLock")
                }
                answer(c)
            }],
            ["reupload_audio_list://", function (c) {
                if (!m_webview._can("recordDispatcher", "handUpload"))
                    return refuse(c, "recordDispatcher.handUpload")
                var tokens = c.tail.split(",")
                for (var i = 0; i < tokens.length; ++i)
                    if (tokens[i] !== "")
                        recordDispatcher.handUpload(tokens[i], false)
                answer(c)
            }],
            ["install_update://", function (c) {}],
            ["local://ReloadUrl", function (c) {
                cppCef.load(m_webview._s(cppConfigFile.getMainUrl()))
            }],
            ["close_window", function (c) {
                cppLog.uiClick("H5 kvr app quit")
                cppWindow.close()
            }],
            ["openNewWindow://", function (c) {
                var o = parseTail(c)
                if (!o)
                    return
                if (!m_webview.isWebAddress(o.url)) {
                    cppLog.otherError("openNewWindow refused: not a web address")
                    return
                }
                // A size is a finite positive number; none given keeps the window's own.
                var zoom = Number(cppTool.getZoomFactor())
                function size(v) {
                    if (v === undefined || v === null)
                        return 0
                    var n = typeof v === "number" || typeof v === "string" ? Number(v) * zoom : NaN
                    // Kept within an int: the client bounds it by the screen.
                    return isFinite(n) && n > 0 ? Math.max(1, Math.min(Math.round(n), 2147483647)) : -1
                }
                var width = size(o.width), height = size(o.height)
                if (width < 0 || height < 0) {
                    cppLog.otherError("openNewWindow refused: bad window size")
                    return callback(createFailureMsg(c.id, c.request, "-1", "bad window size"))
                }
                cppCef.openNewWindow("cef2", m_webview._s(o.title), m_webview._s(o.url), width, height)
                answer(c)
            }],
            ["getOngoingCourse://", function (c) {
                m_webview.isgetOngoingCourse = c.tail.length > 2
                if (!m_webview.isgetOngoingCourseInit) {
                    m_webview.isgetOngoingCourseInit = true
                    if (m_webview.isgetOngoingCourse)
                        m_webview.sgMessageBoxView("openClassList",
                                                   qsTr("The system has detected that you still have courses in progress\n we suggest that you finish the current course first!"),
                                                   1, "", qsTr("GoTo"))
                }
                answer(c)
            }],
            ["jsVersion://", function (c) { answer(c, m_webview._s(cppConfigFile.getVersion())) }],
            ["jsInvokeStartUpdater://", function (c) {}]
        ]

        // The first row of each text that runs a handler, by that text: a row ending in "://"
        // names a scheme, any other row the whole request name. Made once from `rows`.
        property var rowIndex: null
        function _indexRows() {
            var index = { "scheme": {}, "name": {} }
            for (var i = 0; i < rows.length; ++i) {
                var text = rows[i][0]
                var kind = text.slice(-3) === "://" ? "scheme" : "name"
                if (rows[i][1] !== null && !index[kind].hasOwnProperty(text))
                    index[kind][text] = i
            }
            return index
        }
        // The row a request runs, by its name; -1 for none. "deviceInfo://" lets the tests go on.
        function rowOf(request) {
            if (!rowIndex)
                rowIndex = _indexRows()
            var name = m_webview.head(request)
            var at = name.indexOf("://")
            var scheme = at < 0 ? "" : name.substring(0, at + 3)
            var byScheme = rowIndex.scheme.hasOwnProperty(scheme) ? rowIndex.scheme[scheme] : -1
            var byName = rowIndex.name.hasOwnProperty(name) ? rowIndex.name[name] : -1
            if (byScheme < 0 || (byName >= 0 && byName < byScheme))
                return byName
            return byScheme
        }

        function callQML(msgStr) {
            var message
            try {
                message = JSON.parse(msgStr)
            } catch (e) {
                return
            }
            dispatch(message)
        }
        // A "callQML" message already parsed (the router parses each message once).
        function dispatch(message) {
            if (!message || typeof message !== "object")
                return
            var request = m_webview._s(message.request)
            cppLog.netInfo("recv H5:" + m_webview._logged(request))
            var c = { "id": m_webview._s(message.id), "request": request, "tail": m_webview.tailOf(request),
                      "payload": m_webview.loginPayloadOf(request) }
            var row = rowOf(request)
            if (row < 0)
                return
            try {
                rows[row][1](c)
            } catch (e) {
                failed(c.id, c.request, e)
            }
        }
        // A handler that threw: logged and answered, never left silent.
        function failed(id, request, e) {
            cppLog.otherError("request failed: " + m_webview.head(request) + " " + m_webview._logged(String(e)))
            callback(createFailureMsg(m_webview._s(id), m_webview._s(request), "-1", "request failed"))
        }

        function answer(c, msg) { callback(createSuccessMsg(c.id, c.request, msg === undefined ? "success" : msg)) }
        // The request cannot be carried out: the page hears why.
        function refuse(c, missing) { callback(createFailureMsg(c.id, c.request, "-1", missing + " is not available")) }
        function parseTail(c) {
            try {
                var o = JSON.parse(c.tail)
                return o !== null && typeof o === "object" ? o : null
            } catch (e) {
                return null
            }
        }

        function callback(msg) {
            cppCef.sendToWeb("qtQueryCallback(" + m_webview.quoteJsonForScript(msg) + ")")
        }
        function createSuccessMsg(id, request, msg) {
            return { "request": request, "status": "success", "id": id, "successMsg": msg }
        }
        function createFailureMsg(id, request, failureId, msg) {
            return { "request": request, "status": "failure", "id": id, "failureVal": failureId, "failureMsg": msg }
        }

        function showDeciceWarning(d) {
            var text
            var noMic = d.indexOf("NoMic") >= 0
            var noSpeaker = d.indexOf("NoSpeaker") >= 0
            if (noMic && noSpeaker)
                text = qsTr("No microphone and  was speaker detected, please check whether the device is properly plugged in,  and then click the pinion in the upper right corner to test the device!")
            else if (noMic)
                text = qsTr("No microphone was detected, please check whether the device is properly plugged in,  and then click the pinion in the upper right corner to test the device!")
            else
                text = qsTr("No speaker was detected, please check whether the device is properly plugged in,  and then click the pinion in the upper right corner to test the device!")
            m_webview.sgAlertBoxView("", text, 1, "", qsTr("OK"))
        }

        function quitRoomNotify() {
            cppNotify.triggerSgNotifyH5(cppNotify.callH5_quitClassRoom())
        }

        // A missing microphone or speaker stops joins and logins outside training classes.
        function devicesMissing() {
            m_webview._call("BCDevice", "updateDevice")
            var d = m_webview._s(cppConfigFile.existNecessaryDevice())
            if (d === "" || m_webview.userInfo.getClassType() === m_webview.classTraining)
                return false
            showDeciceWarning(d)
            quitRoomNotify()
            return true
        }

        function queueLogin(key, c) {
            m_webview.closeChannel("", "")
            m_webview.msgQueue.addMessage(key, c.id, c.request, c.payload)
        }

        // The login's payload, or null when the login stops here. A payload that is no JSON
        // object (or one the parser refuses, such as a number beyond range) is refused aloud.
        function _loginStart(id, request, msg, provider) {
            if (devicesMissing())
                return null
            var o = null
            try {
                o = JSON.parse(msg)
            } catch (e) {
                o = null
            }
            if (o === null || typeof o !== "object" || Array.isArray(o)) {
                cppLog.otherError(provider + " room login refused: payload is not a JSON object")
                callback(createFailureMsg(id, request, "-1", "room login payload is not a JSON object"))
                return null
            }
            return o
        }
        function _cameraCheck() {
            if (m_webview._s(cppConfigFile.getCameraId()) === "")
                cppLog.avError("camera not exist!")
        }
        function agora_voiceRoomLogin(id, request, msg) {
            var o = _loginStart(id, request, msg, "agora")
            if (!o)
                return
            _cameraCheck()
            m_webview.sgJoinAgoraRoom()
            m_webview.userInfo.setAgoraInfo(m_webview._s(o.sig), m_webview._s(o.courseId), m_webview._s(o.uid))
            if (m_webview._can("agoraEngine", "init") && m_webview._can("agoraEngine", "enterRoom")) {
                agoraEngine.init()
                agoraEngine.enterRoom(m_webview.userInfo.getAgoraUid(), m_webview.userInfo.getAgoraKey(),
                                      m_webview.userInfo.getAgoraChannelName())
            }
            callback(createSuccessMsg(id, request, "success"))
        }
        // A room login whose room is no number the provider takes is refused before anything.
        function _roomOf(id, request, o, provider) {
            var room = m_webview._roomNumber(o.courseId)
            if (isNaN(room)) {
                cppLog.otherError(provider + " room login refused: courseId is not a room number")
                callback(createFailureMsg(id, request, "-1", "courseId is not a room number"))
            }
            return room
        }
        function qcloud_voiceRoomLogin(id, request, msg) {
            var o = _loginStart(id, request, msg, "qcloud")
            if (!o)
                return
            var room = _roomOf(id, request, o, "qcloud")
            if (isNaN(room))
                return
            m_webview.sgJoinILiveRoom()
            m_webview.userInfo.setILiveRoomId(room)
            m_webview._call("iliveEngine", "createRoomAndJoin")
            callback(createSuccessMsg(id, request, "success"))
        }
        function trtc_voiceRoomLogin(id, request, msg) {
            var o = _loginStart(id, request, msg, "trtc")
            if (!o)
                return
            var room = _roomOf(id, request, o, "trtc")
            if (isNaN(room))
                return
            _cameraCheck()
            m_webview.sgJoinTRtcRoom()
            m_webview.userInfo.setTRtcInfo(m_webview._s(o.sig), room, m_webview._s(o.uid))
            if (m_webview._can("trtcEngine", "init") && m_webview._can("trtcEngine", "enterRoom")) {
                trtcEngine.init()
                trtcEngine.enterRoom(m_webview.userInfo.getTRtcUid(), m_webview.userInfo.getTRtcSig(),
                                     m_webview.userInfo.getTRtcRoomid())
            }
            callback(createSuccessMsg(id, request, "success"))
        }
        function zego_voiceRoomLogin(id, request, msg) {
            var o = _loginStart(id, request, msg, "zego")
            if (!o)
                return
            m_webview.sgJoinZegoRoom()
            m_webview._call("zgRtcEngine", "init")
            m_webview.userInfo.setZgRtcRoomId(m_webview._s(o.courseId))
            m_webview.userInfo.setZgRtcUsernameAndUserId(m_webview._s(o.uid), m_webview._s(o.uid))
            m_webview._call("zgRtcEngine", "loginRoom", m_webview.userInfo.getZgRtcRoomId(),
                            m_webview.userInfo.getZgRtcUserName(), m_webview.userInfo.getZgRtcUserID())
            callback(createSuccessMsg(id, request, "success"))
        }

        function signIn(c) {
            cppLog.otherInfo(m_webview._logged(c.request))
            var o = parseTail(c)
            if (!o)
                return
            var names = ["userType", "userID", "userName", "token", "H5version"]
            var f = {}
            for (var i = 0; i < names.length; ++i) {
                f[names[i]] = m_webview._textField(o[names[i]])
                if (f[names[i]] === null) {
                    cppLog.otherError("user sign-in refused, " + names[i] + " is not a text")
                    callback(createFailureMsg(c.id, c.request, "-1", names[i] + " is not a text"))
                    return
                }
            }
            var type = f.userType, userID = f.userID, userName = f.userName
            // An unknown role is refused by the user store: nothing is stored.
            if (m_webview.userInfo.setUserInfo(type, userID, userName, f.token) !== true) {
                cppLog.otherError("user sign-in refused, userType:" + m_webview._logged(type))
                callback(createFailureMsg(c.id, c.request, "-1", "unknown userType"))
                return
            }
            cppConfigFile.setUserID(userID)
            cppConfigFile.setUserType(type)
            cppConfigFile.setUserNmae(userName)
            m_webview.sgH5version(f.H5version)
            var role = type === "teacher" ? qsTr("teacher") : type === "student" ? qsTr("student")
                     : type === "jiaowu" ? qsTr("assistant") : ""
            if (role !== "")
                m_webview.sgUpdateUserRole(qsTr("Hi! welcome ") + userName + " " + role)
            m_webview._call("recordDispatcher", "autoUpload")
            answer(c)
        }

        function joinClass(c) {
            var o = parseTail(c)
            if (!o)
                return
            // Refused before anything is stored, so the class in progress stays as it was.
            if (!classRolesKnown(o)) {
                cppLog.otherError("class join refused: unknown role")
                callback(createFailureMsg(c.id, c.request, "-1", "unknown role in the class information"))
                return
            }
            cppConfigFile.setCurrentToken(m_webview._s(o.token))
            m_webview._call("BCDevice", "updateDevice")
            var d = m_webview._s(cppConfigFile.existNecessaryDevice())
            if (m_webview.userInfo.setClassRoomInfo(c.tail) !== true) {
                cppLog.otherError("class join refused")
                callback(createFailureMsg(c.id, c.request, "-1", "class information refused"))
                return
            }
            if (d !== "" && m_webview.userInfo.getClassType() !== m_webview.classTraining) {
                showDeciceWarning(d)
                quitRoomNotify()
                m_webview.userInfo.resetClassUserInfo()
                return
            }
            cppCef.sendToWeb(cppNotify.callH5_jsSetting("writingPad", !!cppConfigFile.getPenFlag()))
            m_webview.sgJoinClassRoom(c.id, c.request, "success")
        }

        function classRolesKnown(o) {
            var known = ["teacher", "student", "jiaowu"]
            if (known.indexOf(o.cls_user_type) < 0)
                return false
            var users = o.users === undefined ? [] : o.users
            if (!Array.isArray(users))
                return false
            for (var i = 0; i < users.length; ++i)
                if (!users[i] || known.indexOf(users[i].role) < 0)
                    return false
            return true
        }

        function quitClass(c) {
            recordDispatcher.stopRecord()
            m_webview.sgQuitClassRoom()
            m_webview.closeChannel("", "")
            m_webview.userInfo.setUseMediaType(m_webview.mediaUnknow)
            if (m_webview._call("cppLockScreen", "getIsLockScreen") === true)
                m_webview._call("cppLockScreen", "stopLock")
            cppNotify.jsonUploadLogZip()
            m_webview.userInfo.setIsAttendClass(false)
            m_webview.userInfo.resetClassUserInfo()
            answer(c)
        }

        function deviceControl(c) {
            var o
            try {
                o = JSON.parse(m_webview.afterAmpersand(c.tail))
            } catch (e) {
                return
            }
            if (!o || typeof o !== "object")
                return
            var open = o.status === "open"
            var type = m_webview.userInfo.getUseMediaType()
            var ilive = type === m_webview.mediaILive
            var engine = type === m_webview.mediaAgora ? "agoraEngine" : type === m_webview.mediaTRtc ? "trtcEngine"
                       : type === m_webview.mediaZgRtc ? "zgRtcEngine" : ""
            var inUse = ilive || engine !== ""
            var run = m_webview._call
            if (o.device === "player") {
                if (ilive)
                    open ? run("iliveEngine", "setSpeaker", cppConfigFile.getSpeakerId()) : run("iliveEngine", "closePlayer")
                else if (engine !== "") {
                    run(engine, "muteAllRemoteAudioStreams", !open)
                    if (open)
                        run(engine, "setPlayerDrive", cppConfigFile.getSpeakerId())
                }
            } else if (o.device === "mic") {
                if (ilive)
                    open ? run("iliveEngine", "setMic", cppConfigFile.getMicId()) : run("iliveEngine", "closeMic")
                else if (engine !== "") {
                    if (open)
                        run(engine, "setMicDrive", cppConfigFile.getMicId())
                    run(engine, "enableLocalAudio", open)
                }
            } else if (o.device === "camera") {
                var role = m_webview.userInfo.getInnerClassUserRole()
                var trainingStudent = role === m_webview.roleStudent
                        && m_webview.userInfo.getClassType() === m_webview.classTraining
                if (!inUse) {
                    cppLog.avError(open ? "unknow media channel1" : "unknow media channel2")
                } else if (ilive) {
                    if (!open)
                        run("iliveEngine", "closeCamera")
                    else if ((role === m_webview.roleTeacher || role === m_webview.roleStudent) && !trainingStudent)
                        run("iliveEngine", "setCamera", cppConfigFile.getCameraId())
                } else if (!open || (role !== m_webview.roleAssistant && !trainingStudent)) {
                    run(engine, "enableLocalVideo", open)
                }
                m_webview.sgShowSelfVideoBackgroundView(!open)
            } else {
                cppLog.otherError("VoiceDevice Control Unknow protocol!")
            }
            answer(c)
        }
    }

    // A value as script text: JSON, with the line and paragraph separators and "<" escaped, so
    // that every text reaches the page unchanged and no "</script>" ever appears in a call.
    // Replies and page-function parameters both go through here.
    function quoteJsonForScript(object) {
        var text = JSON.stringify(object)
        // Most texts hold none of the three: no pass over them.
        if (text.indexOf("<") >= 0)
            text = text.replace(/</g, "\\u003c")
        if (text.indexOf("\u2028") >= 0 || text.indexOf("\u2029") >= 0)
            text = text.replace(/\u2028/g, "\\u2028").replace(/\u2029/g, "\\u2029")
        return text
    }
}
