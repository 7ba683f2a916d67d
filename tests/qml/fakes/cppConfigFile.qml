import QtQml 2.15

QtObject {
    property bool mini: false
    function getVersion() { return "5.1.5" }
    function setMini(flag) { mini = flag; fakeLog.add("cppConfigFile.setMini(" + flag + ")") }
    function isMimi() { return mini }
}
