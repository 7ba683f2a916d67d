import QtQuick 2.15
import QtQuick.Controls 2.15
import QtGraphicalEffects 1.15
import BCDevice 1.0
import "../controls"
import "testDeviceControls"

// The device test: speaker, microphone and camera pages and the results; the choices go to the
// settings (DeviceTest). Created at each opening and unloaded when closed.
Popup {
    id: m_testDevice
    objectName: "m_testDevice"
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    // 0 not tested, 1 works, -1 does not work.
    property int speakerHear: 0
    property int micHear: 0
    property int cameraHear: 0
    property int currentPage: -1
    readonly property alias speakerPage: speakerPage
    readonly property alias micPage: micPage
    readonly property alias cameraPage: cameraPage
    readonly property alias resultsPage: resultsPage

    signal sgTestDeviceClose()

    width: 600 * zoom
    height: 430 * zoom
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 0

    background: Item {
        Rectangle {
            id: panel
            anchors.fill: parent
            color: "white"
        }
        DropShadow {
            anchors.fill: panel
            source: panel
            verticalOffset: 4
            radius: 10
            samples: 21
            color: "#33000000"
        }
    }

    function sidebarClicked(index) {
        if (index !== currentPage) {
            BCDevice.stopAll()
            speakerPage.stopPlay()
            micPage.stopRecord()
        }
        currentPage = index
        for (var i = 0; i < sidebar.count; ++i) {
            var entry = sidebar.itemAt(i)
            if (i === index)
                entry.clickColor()
            else
                entry.clearColor()
        }
    }
    function nextPage() { sidebarClicked(currentPage + 1) }

    function closeWindow() {
        close()
        BCDevice.stopAll()
        if (cppConfigFile.getHomeFlag()) {
            cppConfigFile.setHomeFlag(false)
            cppCef.resetHomePage()
        }
        sgTestDeviceClose()
    }

    // Fills a page's list. A stored index outside the list counts as no choice.
    function _fill(names, storedIndex) {
        if (!names || names.length === 0)
            return { "enabled": false, "model": [], "index": -1 }
        var index = storedIndex >= 0 && storedIndex < names.length ? storedIndex : 0
        return { "enabled": true, "model": names, "index": index }
    }
    function fillSpeaker() {
        var f = _fill(BCDevice.getLoudspeakers(), cppConfigFile.getSpeakerIndex())
        speakerPage.speakerComboBoxEnabled = f.enabled
        speakerPage.speakerModel = f.model
        speakerPage.speakerIndex = f.index
        if (!f.enabled)
            cppConfigFile.setSpeakerIndex(-1)
    }
    function fillMic() {
        var f = _fill(BCDevice.getMicrophones(), cppConfigFile.getMicIndex())
        micPage.micComboBoxEnabled = f.enabled
        micPage.micModel = f.model
        micPage.micIndex = f.index
        if (!f.enabled)
            cppConfigFile.setMicIndex(-1)
    }
    function fillCamera() {
        var f = _fill(BCDevice.getCameras(), cppConfigFile.getCameraIndex())
        cameraPage.cameraComboBoxEnabled = f.enabled
        cameraPage.cameraModel = f.model
        cameraPage.cameraIndex = f.index
        if (!f.enabled)
            cppConfigFile.setCameraIndex(-1)
    }

    function stopPlay() {
        speakerPage.stopPlay()
        BCDevice.stopAll()
        BCDevice.stopMp3()
    }
    function stopRecord() {
        micPage.stopRecord()
        BCDevice.stopMicrophone()
    }

    contentItem: Item {
        Rectangle {
            id: titleBar
            width: parent.width
            height: 35 * m_testDevice.zoom
            color: "#F26355"
            Text {
                x: 15 * m_testDevice.zoom
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Device Test")
                font.pixelSize: 14 * m_testDevice.zoom
                color: "white"
            }
            Image {
                objectName: "closeButton"
                width: 12 * m_testDevice.zoom
                height: 12 * m_testDevice.zoom
                anchors.right: parent.right
                anchors.rightMargin: 15 * m_testDevice.zoom
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:/images/devicetest/btn_TestDevice_close.svg"
                MouseArea { anchors.fill: parent; onClicked: m_testDevice.closeWindow() }
            }
        }
        Rectangle {
            id: sideBar
            anchors.top: titleBar.bottom
            anchors.bottom: parent.bottom
            width: 110 * m_testDevice.zoom
            color: "#F5F5F5"
            Column {
                y: 16
                spacing: 14
                Repeater {
                    id: sidebar
                    model: [
                        { "text": qsTr("Test Speaker"), "icon": "qrc:/images/devicetest/btn_TestDevice_speacker.svg" },
                        { "text": qsTr("Micphone Test"), "icon": "qrc:/images/devicetest/btn_TestDevice_mic.svg" },
                        { "text": qsTr("Camera Test"), "icon": "qrc:/images/devicetest/btn_TestDevice_camera.svg" },
                        { "text": qsTr("Test Result"), "icon": "qrc:/images/devicetest/btn_TestDevice_result.svg" }
                    ]
                    BCSidebar {
                        objectName: "sidebar" + index
                        index: model.index
                        text: modelData.text
                        indexIcon: modelData.icon
                        onMclicked: m_testDevice.sidebarClicked(index)
                    }
                }
            }
        }
        Item {
            id: pages
            anchors.left: sideBar.right
            anchors.right: parent.right
            anchors.top: titleBar.bottom
            anchors.bottom: parent.bottom

            KVRTestDeviceSpeaker {
                id: speakerPage
                anchors.fill: parent
                visible: m_testDevice.currentPage === 0
                onVisibleChanged: {
                    if (visible) {
                        cppLog.otherInfo("speaker window show")
                        m_testDevice.fillSpeaker()
                    } else {
                        cppLog.otherInfo("speaker window close")
                        BCDevice.stopMp3()
                    }
                }
                onSgPlayMusicClick: {
                    BCDevice.stopAll()
                    if (!BCDevice.playMp3(cppDir.macResourcesPath() + "/TestDeviceMusic.mp3", speakerIndex)) {
                        cppLog.avError("play mp3 error")
                        // Nothing plays (the speaker may be gone): the button says so, and the
                        // list shows what is plugged in now.
                        m_testDevice.stopPlay()
                        m_testDevice.fillSpeaker()
                    }
                }
                onSgStopMusicClick: {
                    BCDevice.stopAll()
                    BCDevice.stopMp3()
                }
                onSgReloadDeviceClick: {
                    m_testDevice.stopPlay()
                    m_testDevice.fillSpeaker()
                }
                onSgSpeakerComboBoxClick: {
                    m_testDevice.stopPlay()
                    cppLog.uiClick("speaker combox select" + index)
                }
                onSgSpeakerFailureClick: {
                    cppLog.avError("speaker failure")
                    cppConfigFile.setSpeakerIndex(-1)
                    cppConfigFile.setSpeakerName("")
                    cppConfigFile.setSpeakerId("")
                    m_testDevice.speakerHear = -1
                    m_testDevice.nextPage()
                    m_testDevice.stopPlay()
                }
                onSgSpeakerSuccessClick: {
                    cppConfigFile.setSpeakerIndex(speakerIndex)
                    cppConfigFile.setSpeakerName(text)
                    cppConfigFile.setSpeakerId(BCDevice.getLoudspeakerIdList()[speakerIndex] || "")
                    m_testDevice.speakerHear = 1
                    m_testDevice.nextPage()
                    m_testDevice.stopPlay()
                }
            }
            KVRTestDeviceMic {
                id: micPage
                anchors.fill: parent
                visible: m_testDevice.currentPage === 1
                onVisibleChanged: {
                    if (visible) {
                        cppLog.otherInfo("mic window show")
                        m_testDevice.fillMic()
                    } else {
                        BCDevice.stopAll()
                    }
                }
                onSgStartMicClick: {
                    cppLog.uiClick("start micphone")
                    if (!BCDevice.startMicrophone(micIndex)) {
                        // Nothing records (the microphone may be gone): as for the music.
                        cppLog.avError("start micphone error")
                        m_testDevice.stopRecord()
                        m_testDevice.fillMic()
                        return
                    }
                    if (!BCDevice.startLoudspeaker(cppConfigFile.getSpeakerIndex()))
                        cppLog.avError("start loudspeaker error")
                }
                onSgStopMicClick: BCDevice.stopMicrophone()
                onSgReloadDeviceClick: {
                    m_testDevice.stopRecord()
                    BCDevice.stopAll()
                    m_testDevice.fillMic()
                }
                onSgMicComboBoxClick: {
                    m_testDevice.stopRecord()
                    cppLog.uiClick("mic commbox select" + index)
                }
                onSgMicFailureClick: {
                    cppLog.avError("mic failure")
                    cppConfigFile.setMicIndex(-1)
                    cppConfigFile.setMicName("")
                    cppConfigFile.setMicId("")
                    m_testDevice.micHear = -1
                    m_testDevice.nextPage()
                    m_testDevice.stopRecord()
                }
                onSgMicSuccessClick: {
                    m_testDevice.micHear = 1
                    var index = micIndex
                    var name = text
                    m_testDevice.nextPage()
                    cppConfigFile.setMicIndex(index)
                    cppConfigFile.setMicName(name)
                    cppConfigFile.setMicId(BCDevice.getMicrophoneIdList()[index] || "")
                    m_testDevice.stopRecord()
                }
            }
            Connections {
                target: BCDevice
                function onMicWaveStrength(value) {
                    if (micPage.allowProgress)
                        micPage.level = value
                }
            }
            KVRTestDeviceCamera {
                id: cameraPage
                anchors.fill: parent
                visible: m_testDevice.currentPage === 2
                onVisibleChanged: {
                    if (visible) {
                        cppLog.otherInfo("camera window show")
                        m_testDevice.fillCamera()
                        BCDevice.startCamera(cameraIndex)
                    } else {
                        BCDevice.stopAll()
                    }
                }
                onSgReloadDeviceClick: {
                    BCDevice.stopAll()
                    m_testDevice.fillCamera()
                    BCDevice.startCamera(cameraIndex)
                }
                onSgCameraComboBoxClick: {
                    BCDevice.stopAll()
                    BCDevice.startCamera(index)
                    cppLog.uiClick("camera combox select" + index)
                }
                onSgCameraFailureClick: {
                    cppLog.avError("camera failure")
                    cppConfigFile.setCameraIndex(-1)
                    cppConfigFile.setCameraName("")
                    cppConfigFile.setCameraId("")
                    m_testDevice.cameraHear = -1
                    m_testDevice.nextPage()
                }
                onSgCameraSuccessClick: {
                    m_testDevice.cameraHear = 1
                    var index = cameraIndex
                    var name = text
                    m_testDevice.nextPage()
                    cppConfigFile.setCameraIndex(index)
                    cppConfigFile.setCameraName(name)
                    cppConfigFile.setCameraId(BCDevice.getCameraIdList()[index] || "")
                    BCDevice.stopAll()
                }
            }
            KVRTestDeviceResults {
                id: resultsPage
                anchors.fill: parent
                visible: m_testDevice.currentPage === 3
                onVisibleChanged: {
                    if (visible) {
                        cppLog.otherInfo("results window show")
                        setResults(m_testDevice.speakerHear, m_testDevice.micHear, m_testDevice.cameraHear)
                    }
                }
                onSgTestAgainClick: {
                    m_testDevice.speakerHear = 0
                    m_testDevice.micHear = 0
                    m_testDevice.cameraHear = 0
                    m_testDevice.sidebarClicked(0)
                }
                onSgTestCompleteClick: m_testDevice.closeWindow()
            }
        }
    }
}
