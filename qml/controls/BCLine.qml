import QtQuick 2.15

Item {
    property color color: "black"
    implicitHeight: 1
    Rectangle {
        width: parent.width
        height: 1
        color: parent.color
    }
}
