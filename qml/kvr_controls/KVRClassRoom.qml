import QtQuick 2.15
import "../controls/VideoSupport.js" as VideoSupport

// The class logic: fills the video window of the class kind, binds its tiles to the provider
// in use once that provider has joined its room, applies the stored device choices, follows
// the providers' events and reports the delay statistics to the page.
Item {
    id: classRoom
    visible: false

    // The page-request dispatcher, the video window's loader, the shell and its title-bar window.
    property var webview: null
    property var loader: null
    property var shell: null
    property var msgBox: null
    readonly property var userInfo: webview ? webview.userInfo : null
    readonly property var msgQueue: webview ? webview.msgQueue : null
    readonly property var logger: typeof cppLog !== "undefined" ? cppLog : null

    readonly property alias oneToOneView: m_oneToOneView
    readonly property alias reportTimer: id_callH5Delay
    readonly property alias iliveQualityTimer: id_getILiveQualityData

    // Values of KVRUserInfo's enumerations.
    readonly property int mediaUnknow: 0
    readonly property int mediaILive: 1
    readonly property int mediaAgora: 2
    readonly property int mediaTRtc: 3
    readonly property int mediaZgRtc: 4
    readonly property int roleTeacher: 1
    readonly property int roleStudent: 2
    readonly property int roleAssistant: 3
    readonly property int class1V1: 1
    readonly property int classMini: 5
    readonly property int classTraining: 6
    readonly property int classNovice: 8

    readonly property var engineNames: ({ 1: "iliveEngine", 2: "agoraEngine", 3: "trtcEngine", 4: "zgRtcEngine" })
    readonly property var idFields: ({ 1: "iliveId", 2: "agoraId", 3: "trtcId", 4: "zgrtcId" })

    Component { id: m_oneToOneView; KVR1V1 {} }
    Component { id: m_oneToMiniClass; KVR1VMini {} }
    Component { id: m_oneToNView; KVR1VN {} }
    Component { id: m_oneToZeroView; KVR1V0 {} }

    function avInfo(text) { if (logger) logger.avInfo(text) }
    function avError(text) { if (logger) logger.avError(text) }
    function otherError(text) { if (logger) logger.otherError(text) }
    function s(v) { return v === undefined || v === null ? "" : String(v) }

    // The provider object of a media type, or null; a missing one is reported once.
    function engine(p) {
        var e = null
        switch (p) {
        case mediaILive: e = typeof iliveEngine !== "undefined" ? iliveEngine : null; break
        case mediaAgora: e = typeof agoraEngine !== "undefined" ? agoraEngine : null; break
        case mediaTRtc: e = typeof trtcEngine !== "undefined" ? trtcEngine : null; break
        case mediaZgRtc: e = typeof zgRtcEngine !== "undefined" ? zgRtcEngine : null; break
        default: return null
        }
        if (!e)
            VideoSupport.sayOnce("engine:" + p, logger, engineNames[p] + " not available, its classes have no media")
        return e
    }

    function videoWindow() { return loader ? loader.item : null }

    // The device back-end; tests may set their own. Without one every camera counts as present.
    property var device: null
    // Whether this computer has a camera now: a stored "ON" means nothing without one.
    function cameraPresent() {
        if (!device)
            device = VideoSupport.singleton("BCDevice", classRoom, logger)
        return !device || device.getCameras().length > 0
    }
    // The stored camera state as it can be: "ON" only where a camera exists.
    function cameraState() {
        var stored = s(cppConfigFile.getLastCameraStatus())
        return stored === "ON" && !cameraPresent() ? "OFF" : stored
    }
    // The volume slider hides and the player bar closes, stopping its media.
    function hideVolumeView() {
        if (shell && typeof shell.hideVolumeView === "function")
            shell.hideVolumeView()
    }
    function notifyPage(call) { cppNotify.triggerSgNotifyH5(call) }
    function notifyVideoSize(video) {
        notifyPage(cppNotify.callH5_jsVideoHeightWidth(video.originHeight, video.originWidth))
    }
    function reply(id, request, msg) { webview.jsobject.callback(webview.jsobject.createSuccessMsg(id, request, msg)) }
    function quitApp() {
        if (typeof KVRcppWindow !== "undefined" && KVRcppWindow)
            KVRcppWindow.quit()
        else
            otherError("application object missing, cannot quit")
    }

    function parseObject(text) {
        try {
            var o = JSON.parse(text)
            return o !== null && typeof o === "object" && !Array.isArray(o) ? o : {}
        } catch (e) {
            return {}
        }
    }
    function parseArray(text) {
        try {
            var a = JSON.parse(text)
            return Array.isArray(a) ? a : []
        } catch (e) {
            return []
        }
    }
    // A participant's entry into a tile.
    function fill(tile, entry, role) {
        tile.role = role
        tile.uid = Number(entry.id) || 0
        tile.name = s(entry.name)
        tile.isOnline = entry.online === "ON"
        tile.agoraId = s(entry.agora_id)
        tile.iliveId = s(entry.qlive_id)
        tile.trtcId = s(entry.trtc_id)
        tile.zgrtcId = s(entry.zego_id)
    }

    // Render targets handed to providers: [media type, remote id or "" for the local one, the
    // flag given with it (its type picks the kind of item, so clearing uses the same one)].
    property var bindings: []

    // The providers hold the items of the loaded window; they let go before it is destroyed.
    function releaseBindings() {
        for (var i = 0; i < bindings.length; ++i) {
            var p = bindings[i][0], id = bindings[i][1], flag = bindings[i][2]
            var e = engine(p)
            if (!e)
                continue
            if (p === mediaILive) {
                if (id === "")
                    e.setLocalVideo(null, flag)
                else
                    e.setRemoteVideo(id, null, flag)
            } else if (id === "") {
                e.setupLocalVideo(null, flag)
            } else {
                e.setupRemoteVideo(id, null, flag)
            }
        }
        bindings = []
    }

    function componentOf(type) {
        switch (type) {
        case class1V1: return m_oneToOneView
        case classMini: return m_oneToMiniClass
        case classTraining: return m_oneToNView
        case classNovice: return m_oneToZeroView
        }
        return null
    }

    // Class join: the window of the kind, its tiles, the title bar, then the answer.
    function joinClassRoom(id, request, msg) {
        var component = componentOf(userInfo.getClassType())
        if (component && loader.sourceComponent !== component) {
            releaseBindings()
            loader.sourceComponent = component
        }
        var video = videoWindow()
        video.flushView()
        // A window hidden while the application was in the background kept plain flags.
        if (shell && shell.videoShownFlags !== undefined)
            video.flags = shell.videoShownFlags
        video.visible = true
        if (shell._view)
            video.resetPosition(shell._view.x + shell._view.width, shell._view.y)
        notifyVideoSize(video)
        openMedia()
        if (shell.titleText)
            shell.titleText.text = userInfo.className()
        userInfo.setIsInClassRoom(true)
        if (shell.showVideoBtn)
            shell.showVideoBtn.visible = true
        if (shell.mediaBtn && userInfo.getInnerClassUserRole() === roleTeacher)
            shell.mediaBtn.visible = true
        if (shell.closeBtn)
            shell.closeBtn.urlImage = "qrc:/images/titlebar/btn_TitleBar_quit.svg"
        id_callH5Delay.restart()
        reply(id, request, msg)
    }

    function openMedia() {
        var video = videoWindow()
        var r = userInfo.getInnerClassUserRole()
        var type = userInfo.getClassType()
        if (shell.showVideoBtn)
            shell.showVideoBtn.urlImage = "qrc:/images/titlebar/btn_TitleBar_hide.svg"
        if (type === class1V1) {
            video.setUserRole(r)
            var teacher = parseObject(userInfo.get1V1TeacherInfo())
            var student = parseObject(userInfo.get1V1StudentInfo())
            if (r === roleStudent) {
                fill(video.remoteView, teacher, roleTeacher)
                fill(video.selfView, student, roleStudent)
            } else if (r === roleTeacher || r === roleAssistant) {
                fill(video.remoteView, student, roleStudent)
                fill(video.selfView, teacher, roleTeacher)
            } else {
                console.log("error")
            }
        } else if (type === classMini) {
            video.setUserRole(r)
            var students = parseArray(userInfo.get1VNStudentInfo())
            video.setUserNum(students.length)
            notifyVideoSize(video)
            var miniTeacher = parseArray(userInfo.get1VNTeacherInfo())[0] || {}
            // A window kept from an earlier small class still holds its students.
            for (var c = 0; c < video.list.length; ++c) {
                fill(video.list[c], {}, roleStudent)
                video.list[c].isInfoBarShow = false
                video.list[c].isMicViewShow = false
            }
            var next
            if (r === roleStudent) {
                fill(video.remoteView, miniTeacher, roleTeacher)
                next = 2
            } else {
                fill(video.selfView, miniTeacher, roleTeacher)
                next = 1
            }
            var own = Number(userInfo.userId())
            for (var i = 0; i < students.length; ++i) {
                var tile
                if (r === roleStudent && Number(students[i].id) === own) {
                    tile = video.selfView
                } else if (next < video.list.length) {
                    tile = video.list[next++]
                } else {
                    // The window has six student tiles; the others follow by sound only.
                    otherError("no video tile for student " + s(students[i].id))
                    continue
                }
                fill(tile, students[i], roleStudent)
                tile.isInfoBarShow = true
                tile.isMicViewShow = true
            }
        } else if (type === classTraining) {
            notifyVideoSize(video)
            video.setUserRole(r)
            var trainer = parseArray(userInfo.get1VNTeacherInfo())[0] || {}
            fill(r === roleTeacher || r === roleAssistant ? video.selfView : video.remoteView, trainer, roleTeacher)
            clearModel()
            var trainees = parseArray(userInfo.get1VNStudentInfo())
            for (var k = 0; k < trainees.length; ++k) {
                var t = trainees[k]
                video.model.append({ "uid": Number(t.id) || 0, "agoraId": s(t.agora_id), "iliveId": s(t.qlive_id),
                                     "trtcId": s(t.trtc_id), "zgrtcId": s(t.zego_id), "name": s(t.name),
                                     "isOnline": t.online === "ON", "isShowBackground": false })
            }
        } else {
            otherError("unknow class role")
            return
        }
        if (r === roleTeacher || r === roleStudent) {
            var states = [[cameraState(), cppNotify.callH5_jsNotifyCameraStatus],
                          [cppConfigFile.getLastSpeakerStatus(), cppNotify.callH5_jsNotifySpeakerStatus],
                          [cppConfigFile.getLastMicStatus(), cppNotify.callH5_jsNotifyMicStatus]]
            for (var d = 0; d < states.length; ++d)
                if (s(states[d][0]) !== "")
                    notifyPage(states[d][1](states[d][0] !== "OFF"))
        }
    }

    function clearModel() {
        var video = videoWindow()
        if (video && video.model)
            video.model.clear()
    }

    function providerJoined(p) {
        avInfo({ 1: "ILive joined", 2: "agora joined", 3: "trtc joined", 4: "zego joined" }[p])
        hideVolumeView()
        userInfo.setUseMediaType(p)
        setMedia()
    }

    // Video bindings and device choices for the provider in use.
    function setMedia() {
        var video = videoWindow()
        var p = userInfo.getUseMediaType()
        var e = engine(p)
        if (!video || !e)
            return
        var r = userInfo.getInnerClassUserRole()
        var type = userInfo.getClassType()
        var ilive = p === mediaILive
        var field = idFields[p]
        video.flushView()
        if (p === mediaTRtc)
            avInfo("clear trtc view")
        else if (p === mediaZgRtc)
            avInfo("clear zegortc view")

        function local(tile) {
            bindings.push([p, "", tile.get_frameWidgetFlag()])
            if (ilive)
                e.setLocalVideo(tile.get_frameWidget(), tile.get_frameWidgetFlag())
            else
                e.setupLocalVideo(tile.get_frameWidget(), tile.get_frameWidgetFlag())
        }
        function remote(tile) {
            bindings.push([p, tile[field], tile.get_frameWidgetFlag()])
            if (ilive)
                e.setRemoteVideo(tile[field], tile.get_frameWidget(), tile.get_frameWidgetFlag())
            else
                e.setupRemoteVideo(tile[field], tile.get_frameWidget(), tile.get_frameWidgetFlag())
        }
        if (type === class1V1) {
            if (r === roleAssistant) {
                remote(video.remoteView)
                remote(video.selfView)
            } else {
                local(video.selfView)
                remote(video.remoteView)
            }
        } else if (type === classMini) {
            local(video.selfView)
            var own = Number(userInfo.userId())
            for (var i = 0; i < video.list.length; ++i)
                if (video.list[i].uid !== own && video.list[i].uid !== 0)
                    remote(video.list[i])
        } else if (type === classTraining) {
            if (r === roleTeacher) {
                local(video.selfView)
            } else {
                if (!ilive)
                    e.setupLocalVideo(null, "GPU")
                remote(video.remoteView)
            }
        }

        if (cppConfigFile.getMicIndex() === -1 || cppConfigFile.getSpeakerIndex() === -1)
            return
        if (r === roleAssistant) {
            var assistantEngine = engine(mediaILive)
            if (assistantEngine)
                assistantEngine.setAssistantMode(true)
        }

        var talker = r === roleTeacher || r === roleStudent
        var trainingStudent = r === roleStudent && type === classTraining
        var cameraId = cppConfigFile.getCameraId()
        var self = video.selfView
        var storedOn = cppConfigFile.getLastCameraStatus() === "ON"
        var noCamera = storedOn && talker && !trainingStudent && !cameraPresent()
        if (noCamera) {
            // Nothing would be sent: the own tile keeps its avatar and the page shows the camera off.
            avInfo("local setting camera on, but no camera: camera off")
            if (self)
                self.isShowBackground = true
            if (ilive)
                e.closeCamera()
            else
                e.enableLocalVideo(false)
            notifyPage(cppNotify.callH5_jsNotifyCameraStatus(false))
        } else if (storedOn) {
            avInfo("local setting camera on")
            if (talker && !trainingStudent) {
                if (ilive) {
                    e.setCamera(cameraId)
                } else {
                    e.setCameraDrive(cameraId)
                    e.enableLocalVideo(true)
                }
                if (self)
                    self.isShowBackground = false
            } else if (ilive) {
                e.closeCamera()
            } else {
                e.enableLocalVideo(false)
            }
        } else {
            avInfo("local setting camera off")
            if (talker && self)
                self.isShowBackground = true
            if (ilive) {
                e.closeCamera()
            } else {
                e.enableLocalVideo(false)
                if (talker)
                    e.setCameraDrive(cameraId)
            }
        }

        var micId = s(cppConfigFile.getMicId())
        if (micId === "") {
            avError("mic id not exist")
            return
        }
        if (talker) {
            if (ilive) {
                e.setMic(micId)
            } else {
                e.setMicDrive(micId)
                e.enableLocalAudio(true)
            }
        } else if (ilive) {
            e.closeMic()
        } else {
            e.enableLocalAudio(false)
        }

        var speakerId = s(cppConfigFile.getSpeakerId())
        if (speakerId === "") {
            avError("speaker id not exist")
            return
        }
        if (ilive)
            e.setSpeaker(speakerId)
        else
            e.setPlayerDrive(speakerId)
    }

    // The page switched the own camera: placeholder, camera and the stored state follow.
    function showSelfBackground(flag) {
        var video = videoWindow()
        if (video && video.selfView)
            video.selfView.isShowBackground = flag
        var p = userInfo.getUseMediaType()
        var e = engine(p)
        var ilive = p === mediaILive
        if (flag) {
            if (e) {
                if (ilive)
                    e.closeCamera()
                else
                    e.enableLocalVideo(false)
            }
            cppConfigFile.setLastCameraStatus("OFF")
        } else {
            var r = userInfo.getInnerClassUserRole()
            var trainingStudent = r === roleStudent && userInfo.getClassType() === classTraining
            if (r !== roleAssistant && !trainingStudent && !cameraPresent()) {
                // The wish is kept for a camera plugged in later; now the avatar stays.
                avInfo("camera on asked, but no camera: camera off")
                if (video && video.selfView)
                    video.selfView.isShowBackground = true
                cppConfigFile.setLastCameraStatus("ON")
                notifyPage(cppNotify.callH5_jsNotifyCameraStatus(false))
                return
            }
            if (e && r !== roleAssistant && !trainingStudent) {
                if (ilive)
                    e.setCamera(cppConfigFile.getCameraId())
                else
                    e.enableLocalVideo(true)
            }
            cppConfigFile.setLastCameraStatus("ON")
        }
    }

    function videoAvailable(p, uid, available) {
        var video = videoWindow()
        if (!video)
            return
        if (p === mediaTRtc)
            avInfo("trtc state change uid:" + uid + " state:" + available)
        var field = idFields[p]
        for (var i = 0; i < video.list.length; ++i)
            if (video.list[i][field] === s(uid))
                video.updateBackgroundShow(i, !available)
    }

    function volumeChanged(p, uid, volume) {
        var video = videoWindow()
        if (!video || userInfo.getClassType() !== classMini)
            return
        var field = idFields[p]
        for (var i = 0; i <= video.validPersonCount && i < video.list.length; ++i) {
            var tile = video.list[i]
            if (tile[field] === s(uid) && tile.micView)
                tile.micView.updateUI(volume)
        }
    }

    function providerLeft(p) {
        avInfo({ 1: "qcloud roomlogout callback", 2: "agora roomlogout callback", 3: "trtc roomlogout callback",
                 4: "zego roomlogout callback" }[p])
        var key = { 1: "qcloud://VoiceRoomLogout", 2: "agora://VoiceRoomLogout", 3: "trtc://VoiceRoomLogout",
                    4: "zego://VoiceRoomLogout" }[p]
        if (msgQueue && msgQueue.hasCallBackMessage(key)) {
            reply(msgQueue.getCallBackMessageID(key), msgQueue.getCallBackMessageRequest(key), "success")
            msgQueue.completedCallBackMessage(key)
        }
    }

    function accountTakenOver() {
        msgBox.openMsg("differentPlaceLog",
                       qsTr("Your account has been logged in a different place! the classroom will be launched soon!"),
                       1, "", qsTr("OK"))
    }

    function sampleTransport(value) { shell._networkTransportDelay.push(Number(value)) }
    function sampleLastmile(value) { shell._lastmileDelay.push(Number(value)) }

    // Median of millisecond samples, compared as numbers.
    function median(samples) {
        var sorted = samples.slice().sort(function (a, b) { return a - b })
        var n = sorted.length
        if (n === 0)
            return 0
        return n % 2 === 1 ? sorted[Math.floor(n / 2)] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2
    }
    function takeMedian(name) {
        var samples = shell[name]
        if (samples.length === 0)
            return 0
        var m = median(samples)
        shell[name] = []
        return Math.trunc(m)
    }
    function reportDelay() {
        var a = takeMedian("_networkTransportDelay")
        var b = takeMedian("_lastmileDelay")
        var c = 0
        if (typeof cppNotify.getServerDelay === "function")
            c = Math.trunc(Number(cppNotify.getServerDelay())) || 0
        else
            VideoSupport.sayOnce("serverDelay", logger, "server delay not measured, reported as 0")
        notifyPage(cppNotify.callH5_jsDelay(a, b, c))
    }

    function updateOnlineState(content) {
        var entries
        try {
            entries = JSON.parse(content)
        } catch (e) {
            entries = null
        }
        if (!Array.isArray(entries)) {
            otherError("parse online_state json error")
            return
        }
        var video = videoWindow()
        if (!video)
            return
        var i, j, on, id
        if (userInfo.getClassType() === classTraining) {
            var teacherTile = userInfo.getInnerClassUserRole() === roleTeacher ? video.selfView : video.remoteView
            for (i = 0; i < entries.length; ++i) {
                id = Number(entries[i].id)
                on = entries[i].online === "ON"
                if (teacherTile && id === teacherTile.uid) {
                    teacherTile.isOnline = on
                    teacherTile.flushView()
                }
                for (j = 0; j < video.model.count; ++j)
                    if (video.model.get(j).uid === id)
                        video.updateOnline(j, on)
            }
        } else {
            for (i = 0; i < entries.length; ++i) {
                id = Number(entries[i].id)
                on = entries[i].online === "ON"
                for (j = 0; j < video.list.length; ++j)
                    if (video.list[j].uid === id)
                        video.updateOnline(j, on)
            }
        }
    }

    function quitClassRoom() {
        hideVolumeView()
        userInfo.setIsInClassRoom(false)
        if (shell.showVideoBtn)
            shell.showVideoBtn.visible = false
        if (shell.mediaBtn && userInfo.getInnerClassUserRole() === roleTeacher)
            shell.mediaBtn.visible = false
        if (shell.closeBtn)
            shell.closeBtn.urlImage = "qrc:/images/titlebar/btn_TitleBar_close.svg"
        var video = videoWindow()
        if (video) {
            if (userInfo.getClassType() === classNovice)
                video.closeCamera()
            for (var i = 0; i < video.list.length; ++i)
                video.updateBackgroundShow(i, true)
            video.visible = false
        }
        if (shell.titleText)
            shell.titleText.text = ""
        id_callH5Delay.stop()
    }

    function openCamera(action) {
        var video = videoWindow()
        if (video && userInfo.getClassType() === classNovice)
            video.changeCameraSatus(action)
    }

    // Answers of the main message box.
    function messageOk(msgId) {
        switch (msgId) {
        case "openClassList":
            notifyPage(cppNotify.callH5_jsGoOutClassRomm())
            break
        case "differentPlaceLog":
            notifyPage(cppNotify.callH5_quitClassRoom())
            quitApp()
            break
        case "restart":
            quitApp()
            break
        case "reinstall":
            cppTool.reinstall()
            break
        }
    }
    function messageCancel(msgId) {
        if (msgId === "appQuit" || msgId === "openClassList")
            quitApp()
    }

    Timer {
        id: id_getILiveQualityData
        objectName: "id_getILiveQualityData"
        interval: 2000
        repeat: true
        onTriggered: {
            var e = classRoom.engine(classRoom.mediaILive)
            var value = e ? Number(e.getILiveQualityData()) : 0
            if (value !== 0)
                classRoom.sampleLastmile(value)
        }
    }
    Timer {
        id: id_callH5Delay
        objectName: "id_callH5Delay"
        interval: 30000
        repeat: true
        onTriggered: classRoom.reportDelay()
    }

    Connections {
        target: classRoom.webview
        function onSgJoinClassRoom(id, request, msg) { classRoom.joinClassRoom(id, request, msg) }
        function onSgQuitClassRoom() { classRoom.quitClassRoom() }
        function onSgOpenCamera(action) { classRoom.openCamera(action) }
        function onSgUpdateOnlineState(content) { classRoom.updateOnlineState(content) }
        function onSgShowSelfVideoBackgroundView(flag) { classRoom.showSelfBackground(flag) }
        function onSgJoinILiveRoom() { id_getILiveQualityData.restart() }
        function onSgOutILiveRoom() { id_getILiveQualityData.stop() }
    }

    Connections {
        target: classRoom.engine(classRoom.mediaILive)
        ignoreUnknownSignals: true
        function onJoined() { classRoom.providerJoined(classRoom.mediaILive) }
        function onLeavingChannel() { classRoom.providerLeft(classRoom.mediaILive) }
        function onVolumeChanged(uid, volume) { classRoom.volumeChanged(classRoom.mediaILive, uid, volume) }
        function onMediaStatus(id, type, status) {
            if (Number(type) !== 0)
                return
            var video = classRoom.videoWindow()
            if (!video)
                return
            for (var i = 0; i < video.list.length; ++i)
                if (video.list[i].iliveId === classRoom.s(id))
                    video.updateBackgroundShow(i, !status)
        }
        function onOffline(text) { classRoom.accountTakenOver() }
    }
    Connections {
        target: classRoom.engine(classRoom.mediaAgora)
        ignoreUnknownSignals: true
        function onJoined() { classRoom.providerJoined(classRoom.mediaAgora) }
        function onLeavingChannel() { classRoom.providerLeft(classRoom.mediaAgora) }
        function onVolumeChanged(uid, volume) { classRoom.volumeChanged(classRoom.mediaAgora, uid, volume) }
        function onUserVideoAvailable(uid, available) { classRoom.videoAvailable(classRoom.mediaAgora, uid, available) }
        function onRtcStats(lastmileDelay) { classRoom.sampleLastmile(lastmileDelay) }
        function onRemoteAudioStats(delay) { classRoom.sampleTransport(delay) }
    }
    Connections {
        target: classRoom.engine(classRoom.mediaTRtc)
        ignoreUnknownSignals: true
        function onJoined() { classRoom.providerJoined(classRoom.mediaTRtc) }
        function onLeavingChannel() { classRoom.providerLeft(classRoom.mediaTRtc) }
        function onVolumeChanged(uid, volume) { classRoom.volumeChanged(classRoom.mediaTRtc, uid, volume) }
        function onUserVideoAvailable(uid, available) { classRoom.videoAvailable(classRoom.mediaTRtc, uid, available) }
        function onRtcStats(lastmileDelay) { classRoom.sampleLastmile(lastmileDelay) }
    }
    Connections {
        target: classRoom.engine(classRoom.mediaZgRtc)
        ignoreUnknownSignals: true
        function onJoined() { classRoom.providerJoined(classRoom.mediaZgRtc) }
        function onLeavingChannel() { classRoom.providerLeft(classRoom.mediaZgRtc) }
        function onVolumeChanged(uid, volume) { classRoom.volumeChanged(classRoom.mediaZgRtc, uid, volume) }
        function onUserVideoAvailable(uid, available) { classRoom.videoAvailable(classRoom.mediaZgRtc, uid, available) }
        function onRtcStats(lastmileDelay) { classRoom.sampleLastmile(lastmileDelay) }
        function onRemoteAudioStats(delay) { classRoom.sampleTransport(delay) }
    }
}
