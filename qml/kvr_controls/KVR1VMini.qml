import QtQuick 2.15
import QtQuick.Window 2.15
import "../controls"

// Small class: the teacher's tile above up to six student tiles in rows of two.
Window {
    id: win
    color: "transparent"
    visible: false

    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    readonly property int roleTeacher: 1
    readonly property int roleStudent: 2
    readonly property int roleAssistant: 3
    readonly property int maxStudents: 6

    property int originWidth: 240
    property int originHeight: 360
    width: 240
    height: originHeight

    property var list: [m_top, m_one, m_two, m_three, m_four, m_five, m_six]
    property var selfView: m_one
    property var remoteView: m_top
    property int validPersonCount: 0

    function resetPosition(p_width, p_y) {
        x = p_width - width - 4 * zoom
        y = p_y + 70 * zoom + 5
    }
    function setUserNum(n) {
        rowTwo.visible = false
        rowThree.visible = false
        // Never more than the tiles there are: the rest of the class has no tile.
        validPersonCount = Math.min(n, maxStudents)
        if (n <= 2) {
            originHeight = 292
        } else if (n <= 4) {
            rowTwo.visible = true
            originHeight = 402
        } else {
            rowTwo.visible = true
            rowThree.visible = true
            originHeight = 512
            if (n > maxStudents)
                console.log("error set number", n)
        }
    }
    function setUserRole(role) {
        if (role === roleStudent) {
            selfView = m_one
            remoteView = m_top
        } else if (role === roleTeacher || role === roleAssistant) {
            selfView = m_top
        } else {
            console.log("role error", role)
        }
    }
    function updateBackgroundShow(index, flag) { list[index].isShowBackground = flag }
    function updateOnline(index, flag) { list[index].isOnline = flag }
    function flushView() {
        for (var i = 0; i < list.length; ++i)
            list[i].flushView()
    }

    VideoWindowDrag {
        window: win
    }

    // Behind the tiles: the lines between them. The window itself is transparent and would show
    // black wherever no tile lies.
    Rectangle {
        objectName: "background"
        anchors.fill: parent
        color: "grey"
    }

    // Every row of small tiles is a 4:3 picture with its name bar under it; the rows fill
    // exactly the height reported to the page (292, 402 or 512).
    readonly property int smallWidth: 120
    readonly property int smallHeight: 109

    Column {
        spacing: 0
        AVideoView {
            id: m_top
            objectName: "m_top"
            width: 240
            height: 180
            role: win.roleStudent
        }
        Item {
            width: 240
            height: 2
        }
        Column {
            spacing: 1
            Row {
                id: rowOne
                spacing: 1
                AVideoView { id: m_one; objectName: "m_one"; width: win.smallWidth; height: win.smallHeight; role: win.roleStudent }
                AVideoView { id: m_two; objectName: "m_two"; width: 240 - win.smallWidth - 1; height: win.smallHeight; role: win.roleStudent }
            }
            Row {
                id: rowTwo
                objectName: "rowTwo"
                spacing: 1
                visible: false
                AVideoView { id: m_three; objectName: "m_three"; width: win.smallWidth; height: win.smallHeight; role: win.roleStudent }
                AVideoView { id: m_four; objectName: "m_four"; width: 240 - win.smallWidth - 1; height: win.smallHeight; role: win.roleStudent }
            }
            Row {
                id: rowThree
                objectName: "rowThree"
                spacing: 1
                visible: false
                AVideoView { id: m_five; objectName: "m_five"; width: win.smallWidth; height: win.smallHeight; role: win.roleStudent }
                AVideoView { id: m_six; objectName: "m_six"; width: 240 - win.smallWidth - 1; height: win.smallHeight; role: win.roleStudent }
            }
        }
    }
}
