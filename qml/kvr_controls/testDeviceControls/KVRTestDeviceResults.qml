import QtQuick 2.15

// Results page: what each test found.
Item {
    id: page
    objectName: "resultsPage"
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property alias model: rows

    signal sgTestAgainClick()
    signal sgTestCompleteClick()

    function setResults(speaker, mic, camera) {
        rows.setProperty(0, "resultText", speaker)
        rows.setProperty(1, "resultText", mic)
        rows.setProperty(2, "resultText", camera)
    }

    ListModel {
        id: rows
        ListElement { resultname: "检测扬声器"; resultText: 0 }
        ListElement { resultname: "检测麦克风"; resultText: 0 }
        ListElement { resultname: "检测摄像头"; resultText: 0 }
    }

    Text {
        id: title
        x: 30 * page.zoom
        y: 20 * page.zoom
        text: qsTr("检测完成")
        font.pixelSize: 16 * page.zoom
        color: "#414141"
    }
    Rectangle {
        id: table
        x: 30 * page.zoom
        anchors.top: title.bottom
        anchors.topMargin: 15 * page.zoom
        width: 395 * page.zoom
        height: 205 * page.zoom
        border.color: "#DDDDDD"
        Column {
            anchors.fill: parent
            anchors.margins: 1
            Rectangle {
                width: parent.width
                height: 35 * page.zoom
                color: "#F5F5F5"
                Text {
                    anchors.centerIn: parent
                    text: qsTr("检测结果反馈")
                    font.pixelSize: 14 * page.zoom
                    color: "#414141"
                }
            }
            Row {
                height: 35 * page.zoom
                Text { width: table.width / 2; height: parent.height; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter; text: qsTr("项目检测"); font.pixelSize: 14 * page.zoom; color: "#999999" }
                Text { width: table.width / 2; height: parent.height; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter; text: qsTr("结果"); font.pixelSize: 14 * page.zoom; color: "#999999" }
            }
            Repeater {
                model: rows
                Row {
                    height: 44 * page.zoom
                    Text { width: table.width / 2; height: parent.height; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter; text: qsTr(resultname); font.pixelSize: 14 * page.zoom; color: "#414141" }
                    Text {
                        objectName: "result" + index
                        width: table.width / 2
                        height: parent.height
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: 14 * page.zoom
                        text: resultText === 1 ? qsTr("正常") : resultText === -1 ? qsTr("异常") : qsTr("尚未检测")
                        color: resultText === 1 ? "#7ED321" : resultText === -1 ? "#F26355" : "#999999"
                    }
                }
            }
        }
    }
    Row {
        x: 156 * page.zoom
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 23 * page.zoom
        spacing: 10 * page.zoom
        Rectangle {
            objectName: "testAgainButton"
            width: 130 * page.zoom
            height: 35 * page.zoom
            radius: 4 * page.zoom
            border.color: "#D44D44"
            Text { anchors.centerIn: parent; text: qsTr("重新检测"); color: "#D44D44"; font.pixelSize: 16 * page.zoom }
            MouseArea { anchors.fill: parent; onClicked: page.sgTestAgainClick() }
        }
        Rectangle {
            objectName: "testCompleteButton"
            width: 130 * page.zoom
            height: 35 * page.zoom
            radius: 4 * page.zoom
            color: "#D44D44"
            Text { anchors.centerIn: parent; text: qsTr("完成测试"); color: "white"; font.pixelSize: 16 * page.zoom }
            MouseArea { anchors.fill: parent; onClicked: page.sgTestCompleteClick() }
        }
    }
}
