import QtQuick 2.15
import QtQuick.Window 2.15
import "../controls"

// One-to-one class: the other participant above, the own picture below, each with flip and turn.
Window {
    id: win
    color: "transparent"
    visible: false

    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    readonly property int roleAssistant: 3

    property int originWidth: 240
    property int originHeight: 360
    width: 240 * zoom
    height: 360 * zoom

    property var list: [m_upper, m_lower]
    property var selfView: m_lower
    property var remoteView: m_upper

    property int current_role: 0
    property bool mirrorFace1: false
    property int rotateFace1: 0
    property bool mirrorFace2: false
    property int rotateFace2: 0

    function resetPosition(p_width, p_y) {
        x = p_width - width - 10 * zoom
        y = p_y + 70 * zoom
    }
    function setUserRole(role) {
        current_role = role
        var current = cppConfigFile.getCurrentToken()
        var stored = cppConfigFile.getAngleToken()
        console.log("class token:", current, "angle token:", stored)
        mirrorFace1 = false
        mirrorFace2 = false
        rotateFace1 = 0
        rotateFace2 = 0
        // The stored turn belongs to the class it was made in.
        if (current === stored) {
            mirrorFace1 = cppConfigFile.getUser1Flip()
            rotateFace1 = cppConfigFile.getUser1Angle()
            if (role === roleAssistant) {
                mirrorFace2 = cppConfigFile.getUser2Flip()
                rotateFace2 = cppConfigFile.getUser2Angle()
            }
        }
    }
    function updateBackgroundShow(index, flag) { list[index].isShowBackground = flag }
    function updateOnline(index, flag) {
        list[index].isOnline = flag
        list[index].flushView()
    }
    function flushView() {
        m_upper.flushView()
        m_lower.flushView()
    }

    function flipUpper() {
        mirrorFace1 = !mirrorFace1
        cppConfigFile.setUser1Flip()
        cppConfigFile.setAngleToken(cppConfigFile.getCurrentToken())
    }
    function rotateUpper() {
        cppConfigFile.setAngleToken(cppConfigFile.getCurrentToken())
        cppConfigFile.AddUser1Angle()
        rotateFace1 = cppConfigFile.getUser1Angle()
    }
    function flipLower() {
        mirrorFace2 = !mirrorFace2
        cppConfigFile.setUser2Flip()
        cppConfigFile.setAngleToken(cppConfigFile.getCurrentToken())
    }
    function rotateLower() {
        cppConfigFile.setAngleToken(cppConfigFile.getCurrentToken())
        cppConfigFile.AddUser2Angle()
        rotateFace2 = cppConfigFile.getUser2Angle()
    }

    VideoWindowDrag {
        id: dragArea
        objectName: "dragArea"
        window: win
    }

    readonly property real tileWidth: 240 * zoom
    readonly property real tileHeight: tileWidth * 3 / 4

    // The line between the tiles: the window itself is transparent and would show black there.
    Rectangle {
        objectName: "separator"
        x: (win.width - win.tileWidth) / 2
        y: (win.height - 2 * win.tileHeight) / 2 + win.tileHeight
        width: win.tileWidth
        height: 1
        color: "grey"
    }
    Rectangle {
        color: "white"
        x: (win.width - width) / 2
        y: (win.height - 2 * win.tileHeight) / 2
        width: win.tileWidth
        height: win.tileHeight
        AVideoView {
            id: m_upper
            objectName: "m_upper"
            anchors.fill: parent
            videoAngle: win.rotateFace1
            videoMirror: win.mirrorFace1
        }
        TileButtons {
            tile: m_upper
            shown: !m_upper.isShowBackground && win.current_role !== 0
            onFlip: win.flipUpper()
            onTurn: win.rotateUpper()
            objectName: "upperButtons"
        }
    }
    AVideoView {
        id: m_lower
        objectName: "m_lower"
        x: (win.width - win.tileWidth) / 2
        y: (win.height - 2 * win.tileHeight) / 2 + win.tileHeight + 1
        width: win.tileWidth
        height: win.tileHeight
        videoAngle: win.rotateFace2
        videoMirror: win.mirrorFace2
        TileButtons {
            tile: m_lower
            shown: !m_lower.isShowBackground && win.current_role === win.roleAssistant
            onFlip: win.flipLower()
            onTurn: win.rotateLower()
            objectName: "lowerButtons"
        }
    }

    // Flip and turn buttons in a tile's bottom-right corner.
    component TileButtons: Item {
        id: buttons
        property var tile: null
        property bool shown: false
        signal flip()
        signal turn()
        anchors.fill: parent
        visible: shown
        BCVideoImageTextButton {
            id: flipButton
            objectName: "flipButton"
            urlImage: "/images/video/ic_flip.svg"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.rightMargin: 5 * win.zoom
            anchors.bottomMargin: 5 * win.zoom
            color: flipMouse.containsMouse ? "#CC3434" : "#99999999"
            MouseArea {
                id: flipMouse
                anchors.fill: parent
                hoverEnabled: true
                onContainsMouseChanged: dragArea.enabled = !containsMouse
                onClicked: buttons.flip()
            }
        }
        BCVideoImageTextButton {
            objectName: "rotateButton"
            urlImage: "/images/video/ic_rotate.svg"
            anchors.right: flipButton.left
            anchors.bottom: flipButton.bottom
            anchors.rightMargin: 5 * win.zoom
            color: turnMouse.containsMouse ? "#CC3434" : "#99999999"
            MouseArea {
                id: turnMouse
                anchors.fill: parent
                hoverEnabled: true
                onContainsMouseChanged: dragArea.enabled = !containsMouse
                onClicked: buttons.turn()
            }
        }
    }
}
