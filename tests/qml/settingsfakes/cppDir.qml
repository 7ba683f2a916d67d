import QtQml 2.15

QtObject {
    function getCurrentDirPath() { return "/tmp/kvr-records" }
}
