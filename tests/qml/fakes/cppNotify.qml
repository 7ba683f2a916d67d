import QtQml 2.15

QtObject {
    property bool cameraAllowed: true
    property bool micAllowed: true
    function authorCamera() { return cameraAllowed }
    function authorMicphone() { return micAllowed }
    function callH5_jsVideoHeightWidth(h, w) { fakeLog.add("cppNotify.callH5_jsVideoHeightWidth(" + h + "," + w + ")") }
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
