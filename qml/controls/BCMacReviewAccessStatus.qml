import QtQuick 2.15

Rectangle {
    id: status
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property bool flag: true

    width: 72 * zoom
    height: 20 * zoom
    color: "transparent"

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 10 * status.zoom
        height: 10 * status.zoom
        radius: width / 2
        color: status.flag ? "#2BCA42" : "#FD4943"
    }
    Text {
        x: 30 * status.zoom
        anchors.verticalCenter: parent.verticalCenter
        text: status.flag ? qsTr("Allowed") : qsTr("Rejected")
        font.pixelSize: 14 * status.zoom
        color: "#333333"
    }
}
