import QtQuick 2.15
import QtQuick.Controls 2.15

Button {
    id: control
    opacity: enabled ? 1.0 : 0.3
    background: Rectangle {
        color: control.pressed ? "#EEEEEE" : "#DDDDDD"
        border.color: "#DDDDDD"
        border.width: 1
        radius: control.height / 2
    }
    contentItem: Text {
        text: control.text
        font: control.font
        color: "#333333"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
