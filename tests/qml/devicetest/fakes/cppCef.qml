import QtQml 2.15

QtObject {
    function closeAllBrowser() { fakeLog.add("cppCef.closeAllBrowser") }
    function setFrameOrigin() { fakeLog.add("cppCef.setFrameOrigin") }
    function setContentSize(w, h) { fakeLog.add("cppCef.setContentSize(" + w + "," + h + ")") }
    function setMini() { fakeLog.add("cppCef.setMini") }
    function setFocus() { fakeLog.add("cppCef.setFocus") }
    function setResize(w, h, flag) { fakeLog.add("cppCef.setResize") }
    function load(url) { fakeLog.add("cppCef.load(" + url + ")") }
    function sendToWeb(msg) { fakeLog.add("cppCef.sendToWeb(" + msg + ")") }
    function openNewWindow(id, title, url, w, h) { fakeLog.add("cppCef.openNewWindow(" + [id, title, url, w, h].join(",") + ")") }
    signal sgWebMsgReceived(string msg)
    function resetHomePage() { fakeLog.add("cppCef.resetHomePage") }
}
