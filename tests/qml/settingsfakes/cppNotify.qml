import QtQml 2.15

// The shared page-notification fake plus the update check and the capture-right requests.
QtObject {
    function jsonAppCheck() { fakeLog.add("cppNotify.jsonAppCheck") }
    // The requests answer with what to do about a refused right.
    function enableCamera() { fakeLog.add("cppNotify.enableCamera"); return cameraAllowed ? "" : "join video" }
    function enableMicphone() { fakeLog.add("cppNotify.enableMicphone"); return micAllowed ? "" : "join audio" }
    function enableScreenCapture() { fakeLog.add("cppNotify.enableScreenCapture"); return screenAllowed ? "" : "use X11" }
    property bool cameraAllowed: true
    property bool micAllowed: true
    function authorCamera() { return cameraAllowed }
    function authorMicphone() { return micAllowed }
    property bool screenAllowed: true
    function authorScreenCapture() { return screenAllowed }
    // Page-function envelopes as the native side builds them; only triggerSgNotifyH5 sends one.
    function envelope(func, param) { return JSON.stringify({ "func": func, "param": param }) }
    function callH5_jsVideoHeightWidth(h, w) { return envelope("jsVideoHeight", w <= 0 ? [h] : [h, w]) }
    function callH5_jsDelay(a, b, c) { return envelope("jsFunPingTcp", [a, b, c]) }
    function callH5_jsNotifyCameraStatus(flag) { return envelope("jsDeviceStatusNotify", [flag ? "ON" : "OFF", "camera"]) }
    function callH5_jsNotifySpeakerStatus(flag) { return envelope("jsDeviceStatusNotify", [flag ? "ON" : "OFF", "speaker"]) }
    function callH5_jsNotifyMicStatus(flag) { return envelope("jsDeviceStatusNotify", [flag ? "ON" : "OFF", "mic"]) }
    function callH5_jsGoOutClassRomm() { return envelope("goOutClassRoom", [""]) }
    function quitUploadingDialog() { fakeLog.add("cppNotify.quitUploadingDialog"); return true }
    function triggerSgNotifyH5(msg) { fakeLog.add("cppNotify.triggerSgNotifyH5(" + msg + ")") }
    signal sgNotifyH5(string json)
    signal sgNotifyQML(string json)
    property string systemInfo: "{\"cpu\":\"x\"}"
    function callH5_quitClassRoom() { return "{\"func\":\"jsQuitRoomNotify\",\"param\":[\"\"]}" }
    function callH5_jsSetting(key, flag) { return "jsFunCtrl({\"" + key + "\":" + flag + "})" }
    function jsonSystemInfo() { return systemInfo }
    function jsonScreenshot() { fakeLog.add("cppNotify.jsonScreenshot") }
    function jsonUploadLogZip() { fakeLog.add("cppNotify.jsonUploadLogZip") }
}
