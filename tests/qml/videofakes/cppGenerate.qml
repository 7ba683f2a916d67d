import QtQml 2.15

// Stands for the camera-frame router of the device back-end; keeps the chosen item.
QtObject {
    property var target: null
    function setRenderView(item) { target = item; fakeLog.add("cppGenerate.setRenderView") }
    function setRenderImageView(item) { target = item; fakeLog.add("cppGenerate.setRenderImageView") }
}
