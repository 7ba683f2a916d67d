import QtQuick 2.15

// Navigation entry of a side bar.
Rectangle {
    id: entry
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property string text
    property int index: 0
    property string indexIcon
    property bool isclicked: false
    signal mclicked(int index)

    function clearColor() {
        color = "#F5F5F5"
        isclicked = false
    }
    function clickColor() {
        color = "#FFFFFF"
        isclicked = true
    }

    width: 110 * zoom
    height: 30 * zoom
    color: "#F5F5F5"

    Image {
        x: 18 * entry.zoom
        anchors.verticalCenter: parent.verticalCenter
        width: 14 * entry.zoom
        height: 14 * entry.zoom
        source: entry.indexIcon
    }
    Text {
        x: 38 * entry.zoom
        anchors.verticalCenter: parent.verticalCenter
        text: entry.text
        font.pixelSize: 12 * entry.zoom
        color: "#414141"
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onEntered: if (!entry.isclicked) entry.color = "#FFFFFF"
        onExited: if (!entry.isclicked) entry.color = "#F5F5F5"
        onClicked: {
            entry.clickColor()
            entry.mclicked(entry.index)
        }
    }
}
