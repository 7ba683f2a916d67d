import QtQml 2.15

QtObject {
    function release() { fakeLog.add("agoraEngine.release") }
    function init() { fakeLog.add("agoraEngine.init(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function muteAllRemoteAudioStreams() { fakeLog.add("agoraEngine.muteAllRemoteAudioStreams(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setPlayerDrive() { fakeLog.add("agoraEngine.setPlayerDrive(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setMicDrive() { fakeLog.add("agoraEngine.setMicDrive(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enableLocalAudio() { fakeLog.add("agoraEngine.enableLocalAudio(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enableLocalVideo() { fakeLog.add("agoraEngine.enableLocalVideo(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enterRoom() { fakeLog.add("agoraEngine.enterRoom(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function exitRoom() { fakeLog.add("agoraEngine.exitRoom(" + Array.prototype.slice.call(arguments).join(",") + ")") }
}
