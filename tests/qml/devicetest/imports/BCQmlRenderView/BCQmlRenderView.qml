import QtQuick 2.15

// Stands in for the native render view: the video output finds a surface property.
Item {
    property var videoSurface: null
    signal setRotate(int rotation)
}
