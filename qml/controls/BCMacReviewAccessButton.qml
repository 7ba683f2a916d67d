import QtQuick 2.15

Rectangle {
    id: btn
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property string buttontext
    signal mclicked()

    width: 200 * zoom
    height: 20 * zoom
    color: "white"
    border.color: "#CCCCCC"
    border.width: 0.5 * zoom
    radius: 4 * zoom

    Text {
        anchors.centerIn: parent
        text: btn.buttontext
        font.pixelSize: 13 * btn.zoom
        color: "#333333"
    }
    MouseArea {
        anchors.fill: parent
        onClicked: btn.mclicked()
    }
}
