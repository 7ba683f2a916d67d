import QtQml 2.15

QtObject {
    function release() { fakeLog.add("trtcEngine.release") }
}
