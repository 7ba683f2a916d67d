import QtQml 2.15

// The shared recording provider plus the media-file operations; `currentPos` is the
// [length, position] answer the test sets.
QtObject {
    property var localTarget: undefined
    property var remoteTargets: ({})
    function release() { fakeLog.add("trtcEngine.release") }
    function init() { fakeLog.add("trtcEngine.init(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function muteAllRemoteAudioStreams() { fakeLog.add("trtcEngine.muteAllRemoteAudioStreams(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setPlayerDrive() { fakeLog.add("trtcEngine.setPlayerDrive(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setMicDrive() { fakeLog.add("trtcEngine.setMicDrive(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enableLocalAudio() { fakeLog.add("trtcEngine.enableLocalAudio(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enableLocalVideo() { fakeLog.add("trtcEngine.enableLocalVideo(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setCameraDrive() { fakeLog.add("trtcEngine.setCameraDrive(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enterRoom() { fakeLog.add("trtcEngine.enterRoom(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function exitRoom() { fakeLog.add("trtcEngine.exitRoom(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setupLocalVideo(view, flag) {
        localTarget = view
        fakeLog.add("trtcEngine.setupLocalVideo(" + (view ? "view" : "null") + "," + flag + ")")
    }
    function setupRemoteVideo(id, view, flag) {
        var t = Object.assign({}, remoteTargets)
        t[id] = view
        remoteTargets = t
        fakeLog.add("trtcEngine.setupRemoteVideo(" + id + "," + flag + ")")
    }
    signal joined()
    signal leavingChannel()
    signal volumeChanged(string uid, int volume)
    signal userVideoAvailable(string uid, bool available)
    signal rtcStats(int lastmileDelay)
    property var currentPos: []
    function playMedia(path) { fakeLog.add("trtcEngine.playMedia(" + path + ")"); return 0 }
    function resumeMedia() { fakeLog.add("trtcEngine.resumeMedia"); return true }
    function pauseMedia() { fakeLog.add("trtcEngine.pauseMedia"); return true }
    function stopMedia() { fakeLog.add("trtcEngine.stopMedia") }
    function seekMedia(pos) { fakeLog.add("trtcEngine.seekMedia(" + pos + ")") }
    function setMediaVolume(value) { fakeLog.add("trtcEngine.setMediaVolume(" + value + ")") }
    function getCurrentPos() { return currentPos }
}
