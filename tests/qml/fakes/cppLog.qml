import QtQml 2.15

QtObject {
    function otherInfo(msg) { fakeLog.add("cppLog.otherInfo(" + msg + ")") }
    function otherWarn(msg) { fakeLog.add("cppLog.otherWarn(" + msg + ")") }
    function otherError(msg) { fakeLog.add("cppLog.otherError(" + msg + ")") }
    function uiClick(msg) { fakeLog.add("cppLog.uiClick(" + msg + ")") }
    function avInfo(msg) { fakeLog.add("cppLog.avInfo(" + msg + ")") }
    function avError(msg) { fakeLog.add("cppLog.avError(" + msg + ")") }
    function netInfo(msg) { fakeLog.add("cppLog.netInfo(" + msg + ")") }
    function netError(msg) { fakeLog.add("cppLog.netError(" + msg + ")") }
}
