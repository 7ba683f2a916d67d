import QtQuick 2.15

// Fills a video window: dragging anywhere moves the window by the mouse's offset.
MouseArea {
    property var window: null
    property point pressPoint: Qt.point(0, 0)
    anchors.fill: parent
    onPressed: pressPoint = Qt.point(mouse.x, mouse.y)
    onPositionChanged: {
        if (!pressed || !window)
            return
        window.x += mouse.x - pressPoint.x
        window.y += mouse.y - pressPoint.y
    }
}
