pragma Singleton
import QtQml 2.15

// The device back-end as the device test sees it: lists and answers a test sets, calls recorded.
QtObject {
    property var speakers: ["Speaker A", "Speaker B"]
    property var speakerIds: ["spkA", "spkB"]
    property var mics: ["Mic A", "Mic B"]
    property var micIds: ["micA", "micB"]
    property var cameras: ["Camera A"]
    property var cameraIds: ["camA"]
    property bool playResult: true
    property bool micResult: true
    property bool speakerResult: true

    signal micWaveStrength(double value)

    function reset() {
        speakers = ["Speaker A", "Speaker B"]
        speakerIds = ["spkA", "spkB"]
        mics = ["Mic A", "Mic B"]
        micIds = ["micA", "micB"]
        cameras = ["Camera A"]
        cameraIds = ["camA"]
        playResult = true
        micResult = true
        speakerResult = true
    }
    function _rec(entry) { fakeLog.add("BCDevice." + entry) }
    function getLoudspeakers() { _rec("getLoudspeakers"); return speakers }
    function getMicrophones() { _rec("getMicrophones"); return mics }
    function getCameras() { _rec("getCameras"); return cameras }
    function getLoudspeakerIdList() { return speakerIds }
    function getMicrophoneIdList() { return micIds }
    function getCameraIdList() { return cameraIds }
    function updateDevice() { _rec("updateDevice") }
    function stopAll() { _rec("stopAll"); return true }
    function stopMp3() { _rec("stopMp3"); return true }
    function stopMicrophone() { _rec("stopMicrophone"); return true }
    function playMp3(file, index) { _rec("playMp3(" + file + "," + index + ")"); return playResult }
    function startCamera(index) { _rec("startCamera(" + index + ")"); return true }
    function startMicrophone(index) { _rec("startMicrophone(" + index + ")"); return micResult }
    function startLoudspeaker(index) { _rec("startLoudspeaker(" + index + ")"); return speakerResult }
}
