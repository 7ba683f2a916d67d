import QtQuick 2.15
import QtQuick.Controls 2.15

// Media volume of the player bar, 0 to 1.
Rectangle {
    id: view
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property alias value: slider.value
    signal valueChange(real value)

    width: 20 * zoom
    height: 60 * zoom
    color: "#808080"
    radius: 2 * zoom

    Slider {
        id: slider
        objectName: "volumeSlider"
        anchors.fill: parent
        orientation: Qt.Vertical
        from: 0
        to: 1
        value: 0.8
        onValueChanged: view.valueChange(value)

        background: Rectangle {
            x: slider.leftPadding + (slider.availableWidth - width) / 2
            y: slider.topPadding + (slider.availableHeight - height) / 2
            width: 4 * view.zoom
            height: 50 * view.zoom
            radius: 2 * view.zoom
            color: "#AAAAAA"
        }
        handle: Rectangle {
            x: slider.leftPadding + (slider.availableWidth - width) / 2
            y: slider.topPadding + slider.visualPosition * (slider.availableHeight - height)
            width: 10 * view.zoom
            height: 10 * view.zoom
            radius: width / 2
            color: slider.pressed ? "#f0f0f0" : "#f6f6f6"
            border.color: "white"
        }
    }
}
