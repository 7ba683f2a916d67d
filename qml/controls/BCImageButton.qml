import QtQuick 2.15

Rectangle {
    id: btn
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property url defaultImageSource
    property url hoverImageSource
    property url pressedImageSource
    signal clicked()

    color: "transparent"
    width: img.width
    height: img.height

    Image {
        id: img
        anchors.centerIn: parent
        fillMode: Image.PreserveAspectFit
        source: area.pressed && area.containsMouse ? btn.pressedImageSource
              : area.containsMouse ? btn.hoverImageSource : btn.defaultImageSource
        onSourceSizeChanged: {
            width = sourceSize.width * btn.zoom
            height = sourceSize.height * btn.zoom
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: btn.clicked()
    }
}
