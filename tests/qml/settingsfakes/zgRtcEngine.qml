import QtQml 2.15

// The shared recording provider plus the media-file operations; `currentPos` is the
// [length, position] answer the test sets.
QtObject {
    property var localTarget: undefined
    property var remoteTargets: ({})
    function release() { fakeLog.add("zgRtcEngine.release") }
    function init() { fakeLog.add("zgRtcEngine.init(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function muteAllRemoteAudioStreams() { fakeLog.add("zgRtcEngine.muteAllRemoteAudioStreams(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setPlayerDrive() { fakeLog.add("zgRtcEngine.setPlayerDrive(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setMicDrive() { fakeLog.add("zgRtcEngine.setMicDrive(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enableLocalAudio() { fakeLog.add("zgRtcEngine.enableLocalAudio(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enableLocalVideo() { fakeLog.add("zgRtcEngine.enableLocalVideo(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setCameraDrive() { fakeLog.add("zgRtcEngine.setCameraDrive(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function loginRoom() { fakeLog.add("zgRtcEngine.loginRoom(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function logoutRoom() { fakeLog.add("zgRtcEngine.logoutRoom(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setupLocalVideo(view, flag) {
        localTarget = view
        fakeLog.add("zgRtcEngine.setupLocalVideo(" + (view ? "view" : "null") + "," + flag + ")")
    }
    function setupRemoteVideo(id, view, flag) {
        var t = Object.assign({}, remoteTargets)
        t[id] = view
        remoteTargets = t
        fakeLog.add("zgRtcEngine.setupRemoteVideo(" + id + "," + flag + ")")
    }
    signal joined()
    signal leavingChannel()
    signal volumeChanged(string uid, int volume)
    signal userVideoAvailable(string uid, bool available)
    signal rtcStats(int lastmileDelay)
    signal remoteAudioStats(int lastmileDelay)
    property var currentPos: []
    function playMedia(path) { fakeLog.add("zgRtcEngine.playMedia(" + path + ")"); return 0 }
    function resumeMedia() { fakeLog.add("zgRtcEngine.resumeMedia"); return true }
    function pauseMedia() { fakeLog.add("zgRtcEngine.pauseMedia"); return true }
    function stopMedia() { fakeLog.add("zgRtcEngine.stopMedia") }
    function seekMedia(pos) { fakeLog.add("zgRtcEngine.seekMedia(" + pos + ")") }
    function setMediaVolume(value) { fakeLog.add("zgRtcEngine.setMediaVolume(" + value + ")") }
    function getCurrentPos() { return currentPos }
}
