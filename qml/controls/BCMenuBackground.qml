import QtQuick 2.15
import QtGraphicalEffects 1.15

Item {
    Rectangle {
        id: panel
        anchors.fill: parent
        color: "white"
        radius: 5
    }
    DropShadow {
        anchors.fill: panel
        source: panel
        horizontalOffset: -1
        verticalOffset: 0
        radius: 10
        samples: 21
        color: "#1A000000"
    }
}
