import QtQuick 2.15
import QtQuick.Controls 2.15

RadioButton {
    id: control
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1

    indicator: Rectangle {
        implicitWidth: 16 * control.zoom
        implicitHeight: 16 * control.zoom
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: width / 2
        border.color: control.checked ? "#F26355" : "#DDDDDD"
        Rectangle {
            anchors.centerIn: parent
            width: 12 * control.zoom
            height: 12 * control.zoom
            radius: width / 2
            color: "#F26355"
            visible: control.checked
        }
    }
    contentItem: Text {
        text: control.text
        font.pixelSize: 14 * control.zoom
        color: "#333333"
        opacity: control.enabled ? 1.0 : 0.3
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.indicator.width + control.spacing
    }
}
