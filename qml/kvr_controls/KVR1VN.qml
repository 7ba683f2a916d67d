import QtQuick 2.15
import QtQuick.Window 2.15
import "../controls"

// Training class: the teacher's tile; the trainees are kept as rows of a list model.
Window {
    id: win
    color: "transparent"
    visible: false

    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    readonly property int roleTeacher: 1
    readonly property int roleStudent: 2
    readonly property int roleAssistant: 3

    property int originWidth: 240
    property int originHeight: 180
    width: 240 * zoom
    height: 180 * zoom

    property var list: [m_top]
    property var selfView: m_top
    property var remoteView: m_top
    property alias model: m_model

    function resetPosition(p_width, p_y) {
        x = p_width - width - 10 * zoom
        y = p_y + 70 * zoom
    }
    function setUserRole(role) {
        if (role === roleStudent) {
            selfView = m_spare
            remoteView = m_top
        } else if (role === roleTeacher || role === roleAssistant) {
            selfView = m_top
        } else {
            console.log("role error", role)
        }
    }
    function updateBackgroundShow(index, flag) { list[index].isShowBackground = flag }
    function updateOnline(row, flag) { m_model.setProperty(row, "isOnline", flag) }
    function flushView() {
        m_spare.flushView()
        m_top.flushView()
    }

    ListModel { id: m_model }

    VideoWindowDrag {
        window: win
    }

    AVideoView {
        id: m_top
        objectName: "m_top"
        width: win.width
        height: win.width * 3 / 4
        role: win.roleTeacher
    }
    // A student's own tile: bound to the camera, never shown.
    AVideoView {
        id: m_spare
        objectName: "m_spare"
        width: m_top.width
        height: m_top.height
        visible: false
    }

    ListView {
        objectName: "traineeList"
        anchors.top: m_top.bottom
        width: win.width
        height: count * 20 * win.zoom
        visible: false
        model: m_model
        delegate: Rectangle {
            width: ListView.view ? ListView.view.width : 0
            height: 20 * win.zoom
            color: model.isOnline ? "#F26355" : "#AAAAAA"
            Row {
                anchors.fill: parent
                spacing: 5 * win.zoom
                Image {
                    width: parent.height
                    height: parent.height
                    sourceSize.width: width
                    sourceSize.height: height
                    source: model.isOnline ? "qrc:/images/video/stu_himg_online.svg" : "qrc:/images/video/stu_himg_offline.svg"
                }
                Text { text: model.name; color: "white"; font.pixelSize: 12 * win.zoom }
                Text { text: model.isOnline ? qsTr("online") : qsTr("offline"); color: "white"; font.pixelSize: 12 * win.zoom }
            }
        }
    }
}
