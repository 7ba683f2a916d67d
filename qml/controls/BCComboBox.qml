import QtQuick 2.15
import QtQuick.Controls 2.15

ComboBox {
    id: control
    objectName: "bcComboBox"
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    readonly property string noDeviceText: "<没有检测到设备，请阅读“温馨提示”>"

    width: 330 * zoom
    height: 30 * zoom
    displayText: (model && currentIndex >= 0 && currentIndex < count) ? textAt(currentIndex) : noDeviceText

    background: Rectangle {
        color: "white"
        border.color: "#DDDDDD"
        border.width: 1 * control.zoom
        radius: 4 * control.zoom
    }
    contentItem: Text {
        leftPadding: 10 * control.zoom
        rightPadding: control.indicator.width + 10 * control.zoom
        text: control.displayText
        font.pixelSize: 14 * control.zoom
        color: control.enabled ? "#414141" : "#A7A6AA"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Canvas {
        x: control.width - width - 10 * control.zoom
        y: (control.height - height) / 2
        width: 12 * control.zoom
        height: 10 * control.zoom
        contextType: "2d"
        onPaint: {
            var ctx = getContext("2d")
            var z = control.zoom
            ctx.reset()
            ctx.moveTo(2 * z, 2 * z)
            ctx.lineTo(10 * z, 2 * z)
            ctx.lineTo(6 * z, 8 * z)
            ctx.closePath()
            ctx.fillStyle = "#414141"
            ctx.fill()
        }
    }
    delegate: ItemDelegate {
        width: control.width
        height: control.height
        highlighted: control.highlightedIndex === index
        background: Rectangle {
            color: control.currentIndex === index ? "#dddddd" : (parent.hovered ? "#e5e5e5" : "#f5f5f5")
        }
        contentItem: Text {
            leftPadding: 9 * control.zoom
            text: modelData
            font.pixelSize: 14 * control.zoom
            color: "#414141"
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }
    popup: Popup {
        objectName: "bcComboPopup"
        y: control.height - 1
        width: control.width
        implicitHeight: Math.min(contentItem.implicitHeight, control.height * 5) + 2 * padding
        padding: 1 * control.zoom
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            snapMode: ListView.SnapToItem
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            border.color: "#DDDDDD"
        }
    }
}
