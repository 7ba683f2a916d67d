import QtQml 2.15

// Stands for the application object.
QtObject {
    function quit() { fakeLog.add("KVRcppWindow.quit") }
}
