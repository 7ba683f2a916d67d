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
    property bool protectedEye: false
    function getProtectedEye() { return protectedEye }
    function setHomeFlag(flag) { fakeLog.add("cppConfigFile.setHomeFlag(" + flag + ")") }
    function setUserID(v) { fakeLog.add("cppConfigFile.setUserID(" + v + ")") }
    function setUserType(v) { fakeLog.add("cppConfigFile.setUserType(" + v + ")") }
    function setUserNmae(v) { fakeLog.add("cppConfigFile.setUserNmae(" + v + ")") }
    function setCurrentToken(v) { currentToken = v; fakeLog.add("cppConfigFile.setCurrentToken(" + v + ")") }

    // Video settings: kept in memory as the settings store keeps them.
    property string qmlRender: "GL"
    property string currentToken: ""
    property string angleToken: "null"
    property int user1Angle: 0
    property int user2Angle: 0
    property bool user1Flip: false
    property bool user2Flip: false
    property int micIndex: 0
    property int speakerIndex: 0
    property int cameraIndex: 0
    property string lastCameraStatus: ""
    property string lastSpeakerStatus: ""
    property string lastMicStatus: ""
    function getQMLRender() { return qmlRender }
    function getCurrentToken() { return currentToken }
    function getAngleToken() { return angleToken }
    function setAngleToken(v) { angleToken = v }
    function getUser1Angle() { return user1Angle }
    function getUser2Angle() { return user2Angle }
    function setUser1Flip() { user1Flip = !user1Flip }
    function setUser2Flip() { user2Flip = !user2Flip }
    function getUser1Flip() { return user1Flip }
    function getUser2Flip() { return user2Flip }
    function getMicIndex() { return micIndex }
    function getSpeakerIndex() { return speakerIndex }
    function getCameraIndex() { return cameraIndex }
    function getLastCameraStatus() { return lastCameraStatus }
    function getLastSpeakerStatus() { return lastSpeakerStatus }
    function getLastMicStatus() { return lastMicStatus }
    function setLastCameraStatus(v) { lastCameraStatus = v; fakeLog.add("cppConfigFile.setLastCameraStatus(" + v + ")") }
}
