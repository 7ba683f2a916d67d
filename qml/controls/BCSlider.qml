import QtQuick 2.15
import QtQuick.Controls 2.15

Slider {
    id: control
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property real sliderWidth: 200
    property real sliderHeight: 4
    value: 0.5

    background: Rectangle {
        x: control.leftPadding + (control.horizontal ? 0 : (control.availableWidth - width) / 2)
        y: control.topPadding + (control.horizontal ? (control.availableHeight - height) / 2 : 0)
        implicitWidth: control.horizontal ? control.sliderWidth : control.sliderHeight
        implicitHeight: control.horizontal ? control.sliderHeight : control.sliderWidth
        width: control.horizontal ? control.availableWidth : implicitWidth
        height: control.horizontal ? implicitHeight : control.availableHeight
        radius: 2 * control.zoom
        color: "#5a5a5a"
        Rectangle {
            width: control.horizontal ? control.visualPosition * parent.width : parent.width
            height: control.horizontal ? parent.height : (1 - control.visualPosition) * parent.height
            y: control.horizontal ? 0 : control.visualPosition * parent.height
            color: "#fdfdfd"
            radius: 2 * control.zoom
        }
    }
    handle: Rectangle {
        x: control.leftPadding + (control.horizontal ? control.visualPosition * (control.availableWidth - width) : (control.availableWidth - width) / 2)
        y: control.topPadding + (control.horizontal ? (control.availableHeight - height) / 2 : control.visualPosition * (control.availableHeight - height))
        implicitWidth: 14 * control.zoom
        implicitHeight: 14 * control.zoom
        radius: width / 2
        color: control.pressed ? "#f0f0f0" : "#f6f6f6"
        border.color: "white"
    }
}
