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
    function setHomeFlag(flag) { fakeLog.add("cppConfigFile.setHomeFlag(" + flag + ")") }
    function setUserID(v) { fakeLog.add("cppConfigFile.setUserID(" + v + ")") }
    function setUserType(v) { fakeLog.add("cppConfigFile.setUserType(" + v + ")") }
    function setUserNmae(v) { fakeLog.add("cppConfigFile.setUserNmae(" + v + ")") }
    function setCurrentToken(v) { fakeLog.add("cppConfigFile.setCurrentToken(" + v + ")") }
}
