import QtQml 2.15

// Stands for the invisible shell view.
QtObject {
    property int x: 100
    property int y: 100
    property int width: 800
    property int height: 600
    property bool visible: true
    function hide() { visible = false; fakeLog.add("cppWindow.hide") }
    function show() { visible = true; fakeLog.add("cppWindow.show") }
    function close() { fakeLog.add("cppWindow.close") }
}
