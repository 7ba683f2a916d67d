import QtQuick 2.15
import QtQuick.Controls 2.15
import QtGraphicalEffects 1.15
import "../../controls"

// Advanced settings. Created at the first opening and kept: later openings show it as left.
Popup {
    id: view
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1

    // The main window's message box (restart question).
    property var msgBox: null

    property string m_qmlRender: ""
    property int m_SSLmode: 1
    property int m_bak_SSLmode: 1
    property bool m_GlobalAccSwitch: false
    property bool m_AccChanged: false

    signal sgEyeEnable(bool flag)

    width: 500 * zoom
    height: 480 * zoom
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 0

    background: Item {
        Rectangle { id: panel; anchors.fill: parent; color: "white" }
        DropShadow {
            anchors.fill: panel
            source: panel
            radius: 10
            samples: 21
            color: "#1A000000"
        }
    }

    function _info(text) { if (typeof cppLog !== "undefined" && cppLog) cppLog.otherInfo(text) }
    // Modes 1 and 2 are the secure family, 3 and 4 the plain one.
    function _family(mode) { return mode <= 2 ? 1 : 3 }

    function closeView() {
        close()
        if (m_SSLmode !== m_bak_SSLmode && _family(m_SSLmode) === _family(m_bak_SSLmode))
            m_bak_SSLmode = m_SSLmode
        cppConfigFile.setMainUrlMode(m_SSLmode)
        m_AccChanged = false
        var render = cppConfigFile.getQMLRender()
        var renderChanged = render !== m_qmlRender
        var accChanged = m_GlobalAccSwitch !== cppConfigFile.getGlobalAccSwicth()
        if (!renderChanged && m_bak_SSLmode === cppConfigFile.getMainUrlMode() && !accChanged)
            return
        if (renderChanged)
            _info("render:" + m_qmlRender + "," + render)
        if (accChanged) {
            m_AccChanged = true
            cppConfigFile.setGlobalAccSwicth(m_GlobalAccSwitch)
            _info("global acceleration:" + !m_GlobalAccSwitch + "," + m_GlobalAccSwitch)
        }
        if (!msgBox)
            return
        if (!m_AccChanged)
            msgBox.openMsg("restart", qsTr("Please restart the client!"), 1, "", qsTr("OK"))
        else
            msgBox.openMsg("restart", qsTr("Change line will take effect after restart!"), 1,
                           qsTr("next time restart"), qsTr("restart now"))
    }

    // Marking the stored choices runs their actions once: the values are written again.
    Component.onCompleted: {
        m_qmlRender = cppConfigFile.getQMLRender()
        m_SSLmode = cppConfigFile.getMainUrlMode()
        m_bak_SSLmode = m_SSLmode
        m_GlobalAccSwitch = cppConfigFile.getGlobalAccSwicth()
        var beauty = cppConfigFile.getBeauty()
        beautyOpen.checked = beauty
        beautyClose.checked = !beauty
        var eye = cppConfigFile.getProtectedEye()
        eyeOpen.checked = eye
        eyeClose.checked = !eye
        renderOpen.checked = m_qmlRender === "GL"
        renderClose.checked = m_qmlRender === "SOFT"
        sslOpen.checked = m_SSLmode === 1 || m_SSLmode === 2
        sslClose.checked = m_SSLmode === 3 || m_SSLmode === 4
        accOpen.checked = m_GlobalAccSwitch
        accClose.checked = !m_GlobalAccSwitch
        var pen = cppConfigFile.getPenFlag()
        penOpen.checked = pen
        penClose.checked = !pen
    }

    function _pen(flag) {
        cppConfigFile.setPenFlag(flag)
        if (typeof cppCef !== "undefined" && cppCef)
            cppCef.sendToWeb(cppNotify.callH5_jsSetting("writingPad", flag))
    }

    contentItem: Item {
        Rectangle {
            id: titleBar
            width: parent.width
            height: 35 * view.zoom
            color: "#F26355"
            Text {
                x: 20 * view.zoom
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Advanced Setting")
                color: "white"
                font.pixelSize: 16 * view.zoom
            }
            Image {
                anchors.right: parent.right
                anchors.rightMargin: 15 * view.zoom
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:/images/devicetest/btn_TestDevice_close.svg"
                MouseArea {
                    objectName: "settingClose"
                    anchors.fill: parent
                    anchors.margins: -5 * view.zoom
                    onClicked: view.closeView()
                }
            }
        }

        Column {
            x: 30 * view.zoom
            anchors.top: titleBar.bottom
            anchors.topMargin: 20 * view.zoom
            spacing: 8 * view.zoom

            Row {
                spacing: 10 * view.zoom
                Text { text: qsTr("Display settings"); font.pixelSize: 16 * view.zoom; color: "#666666" }
                Text {
                    anchors.bottom: parent.bottom
                    text: qsTr("Set what is displayed"); font.pixelSize: 14 * view.zoom; color: "#999999"
                }
            }

            component Choice: Row {
                property alias label: labelText.text
                property alias open: openButton
                property alias closed: closeButton
                spacing: 30 * view.zoom
                height: 30 * view.zoom
                Text {
                    id: labelText
                    width: 150 * view.zoom
                    anchors.verticalCenter: parent.verticalCenter
                    font.pixelSize: 14 * view.zoom
                    color: "#333333"
                }
                BCRadioButton { id: openButton; text: qsTr("Open"); anchors.verticalCenter: parent.verticalCenter }
                BCRadioButton { id: closeButton; text: qsTr("Close"); anchors.verticalCenter: parent.verticalCenter }
            }

            Choice { id: beautyRow; label: qsTr("Video beauty") }
            Choice { id: eyeRow; label: qsTr("Eye protection mode") }
            Choice { id: renderRow; label: qsTr("Hardware Acceleration") }
            Choice { id: sslRow; label: qsTr("SSL") }
            Choice { id: accRow; label: qsTr("global acceleration") }
            Choice { id: penRow; label: qsTr("Pen") }

            Rectangle { width: 440 * view.zoom; height: 1 * view.zoom; color: "#DDDDDD" }
            Row {
                spacing: 10 * view.zoom
                Text { text: qsTr("Recording storage directory"); font.pixelSize: 16 * view.zoom; color: "#666666" }
                Text {
                    anchors.bottom: parent.bottom
                    text: qsTr("Save the recording file in this folder by default"); font.pixelSize: 14 * view.zoom; color: "#999999"
                }
            }
            Row {
                spacing: 20 * view.zoom
                Text {
                    id: folderText
                    objectName: "folderText"
                    width: Math.min(implicitWidth, 350 * view.zoom)
                    anchors.verticalCenter: parent.verticalCenter
                    text: typeof cppDir !== "undefined" && cppDir ? cppDir.getCurrentDirPath() : ""
                    font.pixelSize: 14 * view.zoom
                    color: "#333333"
                    elide: Text.ElideMiddle
                    MouseArea {
                        anchors.fill: parent
                        onDoubleClicked: Qt.openUrlExternally("file://" + folderText.text)
                    }
                }
                BCRoundButton {
                    text: qsTr("Change directory")
                    enabled: false
                    height: 30 * view.zoom
                }
            }
        }
    }

    // Each radio button by its own name, for the actions below and for tests.
    readonly property alias beautyOpen: beautyRow.open
    readonly property alias beautyClose: beautyRow.closed
    readonly property alias eyeOpen: eyeRow.open
    readonly property alias eyeClose: eyeRow.closed
    readonly property alias renderOpen: renderRow.open
    readonly property alias renderClose: renderRow.closed
    readonly property alias sslOpen: sslRow.open
    readonly property alias sslClose: sslRow.closed
    readonly property alias accOpen: accRow.open
    readonly property alias accClose: accRow.closed
    readonly property alias penOpen: penRow.open
    readonly property alias penClose: penRow.closed

    Connections { target: view.beautyOpen; function onCheckedChanged() { if (view.beautyOpen.checked) cppConfigFile.setBeauty(true) } }
    Connections { target: view.beautyClose; function onCheckedChanged() { if (view.beautyClose.checked) cppConfigFile.setBeauty(false) } }
    Connections {
        target: view.eyeOpen
        function onCheckedChanged() {
            if (view.eyeOpen.checked) { view.sgEyeEnable(true); cppConfigFile.setProtectedEye(true) }
        }
    }
    Connections {
        target: view.eyeClose
        function onCheckedChanged() {
            if (view.eyeClose.checked) { view.sgEyeEnable(false); cppConfigFile.setProtectedEye(false) }
        }
    }
    Connections { target: view.renderOpen; function onCheckedChanged() { if (view.renderOpen.checked) cppConfigFile.setQMLRender("GL") } }
    Connections { target: view.renderClose; function onCheckedChanged() { if (view.renderClose.checked) cppConfigFile.setQMLRender("SOFT") } }
    Connections { target: view.sslOpen; function onCheckedChanged() { if (view.sslOpen.checked) view.m_SSLmode = 1 } }
    Connections { target: view.sslClose; function onCheckedChanged() { if (view.sslClose.checked) view.m_SSLmode = 3 } }
    Connections { target: view.accOpen; function onCheckedChanged() { if (view.accOpen.checked) view.m_GlobalAccSwitch = true } }
    Connections { target: view.accClose; function onCheckedChanged() { if (view.accClose.checked) view.m_GlobalAccSwitch = false } }
    Connections { target: view.penOpen; function onCheckedChanged() { if (view.penOpen.checked) view._pen(true) } }
    Connections { target: view.penClose; function onCheckedChanged() { if (view.penClose.checked) view._pen(false) } }
}
