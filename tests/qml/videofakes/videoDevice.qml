import QtQml 2.15

// Stands for the device back-end singleton of the novice window.
QtObject {
    function getCameras() { fakeLog.add("BCDevice.getCameras"); return ["cam"] }
    function startCamera(index) { fakeLog.add("BCDevice.startCamera(" + index + ")") }
    function stopAll() { fakeLog.add("BCDevice.stopAll") }
}
