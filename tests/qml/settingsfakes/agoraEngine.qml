import QtQml 2.15

// The shared recording provider plus the media-file operations; `currentPos` is the
// [length, position] answer the test sets.
QtObject {
    property var localTarget: undefined
    property var remoteTargets: ({})
    function release() { fakeLog.add("agoraEngine.release") }
    function init() { fakeLog.add("agoraEngine.init(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function muteAllRemoteAudioStreams() { fakeLog.add("agoraEngine.muteAllRemoteAudioStreams(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setPlayerDrive() { fakeLog.add("agoraEngine.setPlayerDrive(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setMicDrive() { fakeLog.add("agoraEngine.setMicDrive(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enableLocalAudio() { fakeLog.add("agoraEngine.enableLocalAudio(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enableLocalVideo() { fakeLog.add("agoraEngine.enableLocalVideo(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setCameraDrive() { fakeLog.add("agoraEngine.setCameraDrive(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enterRoom() { fakeLog.add("agoraEngine.enterRoom(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function exitRoom() { fakeLog.add("agoraEngine.exitRoom(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setupLocalVideo(view, flag) {
        localTarget = view
        fakeLog.add("agoraEngine.setupLocalVideo(" + (view ? "view" : "null") + "," + flag + ")")
    }
    function setupRemoteVideo(id, view, flag) {
        var t = Object.assign({}, remoteTargets)
        t[id] = view
        remoteTargets = t
        fakeLog.add("agoraEngine.setupRemoteVideo(" + id + "," + flag + ")")
    }
    signal joined()
    signal leavingChannel()
    signal volumeChanged(string uid, int volume)
    signal userVideoAvailable(string uid, bool available)
    signal rtcStats(int lastmileDelay)
    signal remoteAudioStats(int networkTransportDelay)
    property var currentPos: []
    function playMedia(path) { fakeLog.add("agoraEngine.playMedia(" + path + ")"); return 0 }
    function resumeMedia() { fakeLog.add("agoraEngine.resumeMedia"); return true }
    function pauseMedia() { fakeLog.add("agoraEngine.pauseMedia"); return true }
    function stopMedia() { fakeLog.add("agoraEngine.stopMedia") }
    function seekMedia(pos) { fakeLog.add("agoraEngine.seekMedia(" + pos + ")") }
    function setMediaVolume(value) { fakeLog.add("agoraEngine.setMediaVolume(" + value + ")") }
    function getCurrentPos() { return currentPos }
}
