import QtQuick 2.15

// Content of a menu item: icon and text.
Rectangle {
    id: item
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property string uriImageRef
    property string stringTextRef
    property var menuItemRef: null
    property bool imageVisible: true

    x: 1 * zoom
    width: (menuItemRef ? menuItemRef.width : implicitWidth) - 2 * zoom
    height: menuItemRef ? menuItemRef.height : implicitHeight
    color: menuItemRef && menuItemRef.highlighted ? "#EBEBEB" : "#FFFFFF"

    Image {
        id: icon
        visible: item.imageVisible
        x: 13 * item.zoom
        anchors.verticalCenter: parent.verticalCenter
        width: 20 * item.zoom
        height: 20 * item.zoom
        source: item.uriImageRef
    }
    Text {
        anchors.left: icon.right
        anchors.leftMargin: 14 * item.zoom
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: item.stringTextRef
        font.pixelSize: 14 * item.zoom
        color: "#414141"
        elide: Text.ElideRight
    }
}
