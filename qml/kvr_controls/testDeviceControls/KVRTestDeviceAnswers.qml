import QtQuick 2.15

// The two answer buttons at the foot of a device page.
Row {
    id: answers
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property string failureText
    property string successText
    signal failure()
    signal success()

    x: 156 * zoom
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 23 * zoom
    spacing: 10 * zoom

    Rectangle {
        objectName: "failureButton"
        width: 130 * answers.zoom
        height: 35 * answers.zoom
        radius: 4 * answers.zoom
        color: "white"
        border.color: "#D44D44"
        Text {
            anchors.centerIn: parent
            width: parent.width - 8 * answers.zoom
            horizontalAlignment: Text.AlignHCenter
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 10 * answers.zoom
            text: answers.failureText
            color: "#D44D44"
            font.pixelSize: 16 * answers.zoom
        }
        MouseArea { anchors.fill: parent; onClicked: answers.failure() }
    }
    Rectangle {
        objectName: "successButton"
        width: 130 * answers.zoom
        height: 35 * answers.zoom
        radius: 4 * answers.zoom
        color: "#D44D44"
        Text {
            anchors.centerIn: parent
            width: parent.width - 8 * answers.zoom
            horizontalAlignment: Text.AlignHCenter
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 10 * answers.zoom
            text: answers.successText
            color: "white"
            font.pixelSize: 16 * answers.zoom
        }
        MouseArea { anchors.fill: parent; onClicked: answers.success() }
    }
}
