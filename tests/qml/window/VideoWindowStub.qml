import QtQuick 2.15
import QtQuick.Window 2.15

// A video window as the loader would load it; records its placement.
Window {
    width: 200
    height: 150
    visible: true
    property int originHeight: 150
    function resetPosition(x, y) { fakeLog.add("video.resetPosition(" + x + "," + y + ")") }
}
