import QtQml 2.15

QtObject {
    property bool uploading: false
    function isUploading() { return uploading }
    function startRecord() { fakeLog.add("recordDispatcher.startRecord(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function stopRecord() { fakeLog.add("recordDispatcher.stopRecord(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function switchChannel() { fakeLog.add("recordDispatcher.switchChannel(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function handUpload() { fakeLog.add("recordDispatcher.handUpload(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function autoUpload() { fakeLog.add("recordDispatcher.autoUpload(" + Array.prototype.slice.call(arguments).join(",") + ")") }
}
