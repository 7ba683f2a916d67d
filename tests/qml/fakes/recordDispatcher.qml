import QtQml 2.15

QtObject {
    property bool uploading: false
    // What the recorder answers a start or stop: "" takes it, any other text refuses with it.
    property string refusal: ""
    property bool silent: false  // answers only when the test emits sgRecordResult
    signal sgRecordResult(string oper, string token, bool accepted, string reason)
    function isUploading() { return uploading }
    function startRecord() {
        fakeLog.add("recordDispatcher.startRecord(" + Array.prototype.slice.call(arguments).join(",") + ")")
        if (!silent)
            sgRecordResult("start", arguments[0], refusal === "", refusal)
    }
    function stopRecord() {
        fakeLog.add("recordDispatcher.stopRecord(" + Array.prototype.slice.call(arguments).join(",") + ")")
        if (!silent)
            sgRecordResult("stop", "", refusal === "", refusal)
    }
    function switchChannel() { fakeLog.add("recordDispatcher.switchChannel(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function handUpload() { fakeLog.add("recordDispatcher.handUpload(" + Array.prototype.slice.call(arguments).join(",") + ")") }
    function autoUpload() { fakeLog.add("recordDispatcher.autoUpload(" + Array.prototype.slice.call(arguments).join(",") + ")") }
}
