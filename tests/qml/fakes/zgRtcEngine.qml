import QtQml 2.15

QtObject {
    function release() { fakeLog.add("zgRtcEngine.release") }
    function init() { fakeLog.add("zgRtcEngine.init(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function muteAllRemoteAudioStreams() { fakeLog.add("zgRtcEngine.muteAllRemoteAudioStreams(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setPlayerDrive() { fakeLog.add("zgRtcEngine.setPlayerDrive(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function setMicDrive() { fakeLog.add("zgRtcEngine.setMicDrive(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enableLocalAudio() { fakeLog.add("zgRtcEngine.enableLocalAudio(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function enableLocalVideo() { fakeLog.add("zgRtcEngine.enableLocalVideo(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function loginRoom() { fakeLog.add("zgRtcEngine.loginRoom(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function logoutRoom() { fakeLog.add("zgRtcEngine.logoutRoom(" + Array.prototype.slice.call(arguments).join(",") + ")") }
}
