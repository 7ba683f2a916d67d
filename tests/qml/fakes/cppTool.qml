import QtQml 2.15

// Screen geometry answers are plain properties the tests set.
QtObject {
    property real zoom: 1
    property int availableX: 0
    property int availableY: 0
    property int availableWidth: 1600
    property int availableHeight: 900
    function getZoomFactor() { return zoom }
    function getNowZoomFactor(point) { return zoom }
    function getAvailableX() { return availableX }
    function getAvailableY() { return availableY }
    function getAvailableWidth() { return availableWidth }
    function getAvailableHeight() { return availableHeight }
    function getNowAvailableX(point) { fakeLog.add("cppTool.getNowAvailableX"); return availableX }
    function getNowAvailableY(point) { return availableY }
    function getNowAvailableWidth(point) { return availableWidth }
    function getNowAvailableHeight(point) { return availableHeight }
    function formatPath(path) { return String(path).replace(/file:\/\//g, "") }
    function getFileName(path) { return String(path).split("/").pop() }
    // Marks what went through the masking helper.
    function reinstall() { fakeLog.add("cppTool.reinstall") }
    function maskCredentials(text) { return "MASKED[" + text + "]" }
    function clipForLog(text) { return text }
}
