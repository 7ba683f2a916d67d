import QtQuick 2.15

// Tips box of the device test.
Rectangle {
    id: box
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property var listViewmodel: []
    signal sgReloadDevice()

    width: 396 * zoom
    height: lines.height + linkRow.height + tab.height + 8 * zoom
    color: "transparent"

    Rectangle {
        id: frame
        y: tab.height / 2
        width: parent.width
        height: parent.height - y
        color: "transparent"
        border.color: "#DDDDDD"
        border.width: 1 * box.zoom
        radius: 4 * box.zoom
    }
    Rectangle {
        id: tab
        x: 15 * box.zoom
        width: 60 * box.zoom
        height: 17 * box.zoom
        color: "white"
        Text {
            anchors.centerIn: parent
            text: "温馨提醒:"
            font.pixelSize: 12 * box.zoom
            color: "#999999"
        }
    }
    Column {
        id: lines
        x: 15 * box.zoom
        y: tab.height + 5 * box.zoom
        width: box.width - 30 * box.zoom
        Repeater {
            model: box.listViewmodel
            Text {
                width: lines.width
                height: 20 * box.zoom
                text: modelData
                font.pixelSize: 12 * box.zoom
                color: "#999999"
                lineHeight: 20 * box.zoom
                lineHeightMode: Text.FixedHeight
                elide: Text.ElideRight
            }
        }
    }
    Row {
        id: linkRow
        x: 15 * box.zoom
        anchors.top: lines.bottom
        height: 20 * box.zoom
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("如有新的设备连接但未显示在列表中，请您：")
            font.pixelSize: 12 * box.zoom
            color: "#999999"
        }
        Text {
            id: link
            objectName: "reloadDeviceLink"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("重新加载设备")
            font.pixelSize: 12 * box.zoom
            color: "#8bbfed"
            BCLine {
                width: parent.width
                y: parent.height + 2 * box.zoom
                color: "#8bbfed"
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: box.sgReloadDevice()
            }
        }
    }
}
