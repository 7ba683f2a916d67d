import QtQuick 2.15
import QtQuick.Controls 2.15
import "../../controls"

// Speaker page: choose a speaker, play the test music, say whether it was heard.
Item {
    id: page
    objectName: "speakerPage"
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property var speakerModel: []
    property alias speakerIndex: combo.currentIndex
    property bool speakerComboBoxEnabled: false
    readonly property string text: combo.currentIndex >= 0 && combo.currentIndex < combo.count ? combo.textAt(combo.currentIndex) : ""
    readonly property bool playing: playButton.text === "停止播放"

    signal sgPlayMusicClick()
    signal sgStopMusicClick()
    signal sgReloadDeviceClick()
    signal sgSpeakerFailureClick()
    signal sgSpeakerSuccessClick()
    signal sgSpeakerComboBoxClick(int index)

    // Back to the idle look; the dialog stops the sound itself.
    function stopPlay() {
        playButton.text = "播放音乐"
        wave.currentFrame = 0
        wave.paused = true
    }

    Row {
        id: deviceRow
        x: 30 * page.zoom
        y: 20 * page.zoom
        spacing: 0
        Text {
            width: 56 * page.zoom
            height: combo.height
            verticalAlignment: Text.AlignVCenter
            text: qsTr("扬声器:")
            font.pixelSize: 14 * page.zoom
            color: "#414141"
        }
        BCComboBox {
            id: combo
            objectName: "speakerCombo"
            enabled: page.speakerComboBoxEnabled
            model: page.speakerModel
            onActivated: page.sgSpeakerComboBoxClick(index)
        }
    }
    Text {
        id: hint
        x: deviceRow.x
        anchors.top: deviceRow.bottom
        anchors.topMargin: 20 * page.zoom
        width: page.width - 2 * x
        wrapMode: Text.WordWrap
        text: qsTr("请点击“播放音乐”按钮，您能听到自己的声音并看到声波浮动吗？")
        font.pixelSize: 12 * page.zoom
        color: "#666666"
    }
    Row {
        id: buttonRow
        x: deviceRow.x
        anchors.top: hint.bottom
        anchors.topMargin: 20 * page.zoom
        spacing: 10 * page.zoom
        Rectangle {
            id: playRect
            width: 90 * page.zoom
            height: 30 * page.zoom
            color: "#F26355"
            radius: 4 * page.zoom
            Text {
                id: playButton
                objectName: "playButton"
                anchors.centerIn: parent
                text: "播放音乐"
                color: "white"
                font.pixelSize: 14 * page.zoom
            }
            MouseArea {
                objectName: "playArea"
                anchors.fill: parent
                onClicked: {
                    if (playButton.text === "播放音乐") {
                        playButton.text = "停止播放"
                        wave.paused = false
                        page.sgPlayMusicClick()
                    } else {
                        page.stopPlay()
                        page.sgStopMusicClick()
                    }
                }
            }
        }
        AnimatedImage {
            id: wave
            objectName: "waveEffect"
            width: 296 * page.zoom
            height: playRect.height
            fillMode: Image.PreserveAspectFit
            source: "qrc:/images/devicetest/image_TestDevice_PlayerWaveEffect.webp"
            paused: true
        }
    }
    BCGroupBox {
        x: deviceRow.x
        anchors.top: buttonRow.bottom
        anchors.topMargin: 20 * page.zoom
        listViewmodel: [qsTr("如果测试时您无法听到声音，请按以下方式排查问题："),
                        qsTr("1、确认设备正常连接，耳机孔插入正确；"),
                        qsTr("2、确认耳机、扬声器连接并开启且音量已调整到最大；"),
                        qsTr("3、尝试切换设备或更换扬声器插口；")]
        onSgReloadDevice: page.sgReloadDeviceClick()
    }
    KVRTestDeviceAnswers {
        failureText: qsTr("Can't hear")
        successText: qsTr("Can hear")
        onFailure: page.sgSpeakerFailureClick()
        onSuccess: page.sgSpeakerSuccessClick()
    }
}
