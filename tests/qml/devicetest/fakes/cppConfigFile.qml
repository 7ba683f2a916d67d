// The shared configuration fake with the device-test keys.
import QtQml 2.15

QtObject {
    property bool mini: false
    function getVersion() { return "5.1.5" }
    function setMini(flag) { mini = flag; fakeLog.add("cppConfigFile.setMini(" + flag + ")") }
    function isMimi() { return mini }
    property string devices: ""
    property string cameraId: "cam-1"
    property string micId: "mic-1"
    property string speakerId: "spk-1"
    property string mainUrl: "http://127.0.0.1/main/"
    property bool penFlag: false
    function existNecessaryDevice() { return devices }
    function getCameraId() { return cameraId }
    function getMicId() { return micId }
    function getSpeakerId() { return speakerId }
    function getMainUrl() { return mainUrl }
    function getPenFlag() { return penFlag }
    function setHomeFlag(flag) { homeFlag = flag; fakeLog.add("cppConfigFile.setHomeFlag(" + flag + ")") }
    function setUserID(v) { fakeLog.add("cppConfigFile.setUserID(" + v + ")") }
    function setUserType(v) { fakeLog.add("cppConfigFile.setUserType(" + v + ")") }
    function setUserNmae(v) { fakeLog.add("cppConfigFile.setUserNmae(" + v + ")") }
    function setCurrentToken(v) { fakeLog.add("cppConfigFile.setCurrentToken(" + v + ")") }
    // The device choices (DeviceTest) and the page's home flag.
    property var store: ({})
    property bool homeFlag: false
    property string qmlRender: "GL"
    function resetDevices() {
        store = { "SpeakerIndex": -1, "MicIndex": -1, "CameraIndex": -1, "SpeakerName": "", "MicName": "",
                  "CameraName": "", "SpeakerId": "", "MicId": "", "CameraId": "" }
    }
    function _set(key, v) {
        var s = store
        s[key] = v
        store = s
        fakeLog.add("cppConfigFile.set" + key + "(" + v + ")")
    }
    function getSpeakerIndex() { return store.SpeakerIndex }
    function getMicIndex() { return store.MicIndex }
    function getCameraIndex() { return store.CameraIndex }
    function setSpeakerIndex(v) { _set("SpeakerIndex", v) }
    function setMicIndex(v) { _set("MicIndex", v) }
    function setCameraIndex(v) { _set("CameraIndex", v) }
    function setSpeakerName(v) { _set("SpeakerName", v) }
    function setMicName(v) { _set("MicName", v) }
    function setCameraName(v) { _set("CameraName", v) }
    function setSpeakerId(v) { _set("SpeakerId", v) }
    function setMicId(v) { _set("MicId", v) }
    function setCameraId(v) { _set("CameraId", v) }
    function getHomeFlag() { return homeFlag }
    function getQMLRender() { return qmlRender }
    // What the main window's other views read when it opens.
    property bool protectedEye: false
    function getProtectedEye() { return protectedEye }
    Component.onCompleted: resetDevices()
}
