import QtQuick 2.15

Rectangle {
    id: btn
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property url urlImage
    property real imageWidth: width
    property real iamgeHeight: height
    signal clicked()

    width: 40 * zoom
    height: 30 * zoom
    color: area.containsMouse ? "#CC3434" : "#00000000"

    Image {
        anchors.fill: parent
        source: btn.urlImage
        asynchronous: true
        sourceSize.width: btn.imageWidth
        sourceSize.height: btn.iamgeHeight
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: btn.clicked()
    }
}
