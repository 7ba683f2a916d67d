import QtQuick 2.15

// Small button on video tiles; the using window places its own mouse area over it.
Rectangle {
    id: btn
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property url urlImage
    property real imageWidth: 14 * zoom
    property real iamgeHeight: 14 * zoom

    width: 24 * zoom
    height: 24 * zoom
    color: "#55555555"
    radius: 4

    Image {
        x: 5 * btn.zoom
        anchors.verticalCenter: parent.verticalCenter
        width: 14 * btn.zoom
        height: 14 * btn.zoom
        source: btn.urlImage
        sourceSize.width: btn.imageWidth
        sourceSize.height: btn.iamgeHeight
    }
}
