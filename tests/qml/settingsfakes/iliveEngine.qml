import QtQml 2.15

// The shared recording provider plus the media-file operations; `currentPos` is the
// [length, position] answer the test sets.
QtObject {
    property var localTarget: undefined
    property var remoteTargets: ({})
    function release() { fakeLog.add("iliveEngine.release") }
    function init() { fakeLog.add("iliveEngine.init(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function login() { fakeLog.add("iliveEngine.login(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function logout() { fakeLog.add("iliveEngine.logout(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function createRoomAndJoin() { fakeLog.add("iliveEngine.createRoomAndJoin(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function quitRoom() { fakeLog.add("iliveEngine.quitRoom(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setSpeaker() { fakeLog.add("iliveEngine.setSpeaker(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function closePlayer() { fakeLog.add("iliveEngine.closePlayer(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setMic() { fakeLog.add("iliveEngine.setMic(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function closeMic() { fakeLog.add("iliveEngine.closeMic(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setCamera() { fakeLog.add("iliveEngine.setCamera(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function closeCamera() { fakeLog.add("iliveEngine.closeCamera(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setAssistantMode() { fakeLog.add("iliveEngine.setAssistantMode(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setLocalVideo(view, flag) {
        localTarget = view
        fakeLog.add("iliveEngine.setLocalVideo(" + (view ? "view" : "null") + "," + flag + ")")
    }
    function setRemoteVideo(id, view, flag) {
        var t = Object.assign({}, remoteTargets)
        t[id] = view
        remoteTargets = t
        fakeLog.add("iliveEngine.setRemoteVideo(" + id + "," + flag + ")")
    }
    property int qualityData: 0
    function getILiveQualityData() { return qualityData }
    signal joined()
    signal leavingChannel()
    signal volumeChanged(string uid, int volume)
    signal mediaStatus(string id, int type, bool status)
    signal offline(string id)
    property var currentPos: []
    function playMedia(path) { fakeLog.add("iliveEngine.playMedia(" + path + ")"); return 0 }
    function resumeMedia() { fakeLog.add("iliveEngine.resumeMedia"); return true }
    function pauseMedia() { fakeLog.add("iliveEngine.pauseMedia"); return true }
    function stopMedia() { fakeLog.add("iliveEngine.stopMedia") }
    function seekMedia(pos) { fakeLog.add("iliveEngine.seekMedia(" + pos + ")") }
    function setMediaVolume(value) { fakeLog.add("iliveEngine.setMediaVolume(" + value + ")") }
    function getCurrentPos() { return currentPos }
}
