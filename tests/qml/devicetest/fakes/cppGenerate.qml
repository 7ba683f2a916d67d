import QtQml 2.15

QtObject {
    function setRenderView(item) { fakeLog.add("cppGenerate.setRenderView") }
    function setRenderImageView(item) { fakeLog.add("cppGenerate.setRenderImageView") }
}
