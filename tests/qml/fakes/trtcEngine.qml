import QtQml 2.15

QtObject {
    function release() { fakeLog.add("trtcEngine.release") }
    function init() { fakeLog.add("trtcEngine.init(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function muteAllRemoteAudioStreams() { fakeLog.add("trtcEngine.muteAllRemoteAudioStreams(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setPlayerDrive() { fakeLog.add("trtcEngine.setPlayerDrive(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setMicDrive() { fakeLog.add("trtcEngine.setMicDrive(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enableLocalAudio() { fakeLog.add("trtcEngine.enableLocalAudio(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enableLocalVideo() { fakeLog.add("trtcEngine.enableLocalVideo(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enterRoom() { fakeLog.add("trtcEngine.enterRoom(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function exitRoom() { fakeLog.add("trtcEngine.exitRoom(" + Array.prototype.slice.call(arguments).join(",") + ")") }
}
