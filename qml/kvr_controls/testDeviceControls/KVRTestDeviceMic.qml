import QtQuick 2.15
import QtQuick.Controls 2.15
import "../../controls"

// Microphone page: choose a microphone, hear it on the chosen speaker and watch its level.
Item {
    id: page
    objectName: "micPage"
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property var micModel: []
    property alias micIndex: combo.currentIndex
    property bool micComboBoxEnabled: false
    readonly property string text: combo.currentIndex >= 0 && combo.currentIndex < combo.count ? combo.textAt(combo.currentIndex) : ""
    property bool allowProgress: true
    property real level: 0

    signal sgStartMicClick()
    signal sgStopMicClick()
    signal sgReloadDeviceClick()
    signal sgMicFailureClick()
    signal sgMicSuccessClick()
    signal sgMicComboBoxClick(int index)

    function stopRecord() {
        recordButton.text = qsTr("start record")
        allowProgress = false
        level = 0
    }

    Row {
        id: deviceRow
        x: 30 * page.zoom
        y: 20 * page.zoom
        Text {
            width: 56 * page.zoom
            height: combo.height
            verticalAlignment: Text.AlignVCenter
            text: qsTr("The microphone:")
            font.pixelSize: 14 * page.zoom
            color: "#414141"
            elide: Text.ElideRight
        }
        BCComboBox {
            id: combo
            objectName: "micCombo"
            enabled: page.micComboBoxEnabled
            model: page.micModel
            onActivated: page.sgMicComboBoxClick(index)
        }
    }
    Text {
        id: hint
        x: deviceRow.x
        anchors.top: deviceRow.bottom
        anchors.topMargin: 20 * page.zoom
        width: page.width - 2 * x
        wrapMode: Text.WordWrap
        text: qsTr("Please click the “start recording” button, speak into the microphone, and check the volume bar to see if there is any fluctuation.")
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
            width: 90 * page.zoom
            height: 30 * page.zoom
            color: "#F26355"
            radius: 4 * page.zoom
            Text {
                id: recordButton
                objectName: "recordButton"
                anchors.centerIn: parent
                text: qsTr("start record")
                color: "white"
                font.pixelSize: 14 * page.zoom
            }
            MouseArea {
                objectName: "recordArea"
                anchors.fill: parent
                onClicked: {
                    cppLog.uiClick("record button clicked")
                    if (recordButton.text === qsTr("start record")) {
                        recordButton.text = qsTr("stop record")
                        page.allowProgress = true
                        page.sgStartMicClick()
                    } else {
                        page.stopRecord()
                        page.sgStopMicClick()
                    }
                }
            }
        }
        Item {
            objectName: "levelBar"
            width: 296 * page.zoom
            height: 30 * page.zoom
            clip: true
            Image {
                anchors.fill: parent
                source: "qrc:/images/devicetest/image_TestDevice_MicProgress.svg"
            }
            // Covers the part above the level.
            Rectangle {
                objectName: "levelCover"
                anchors.right: parent.right
                height: parent.height
                width: parent.width * (1 - Math.max(0, Math.min(1, page.level)))
                color: "#F5F5F5"
            }
        }
    }
    BCGroupBox {
        x: deviceRow.x
        anchors.top: buttonRow.bottom
        anchors.topMargin: 20 * page.zoom
        listViewmodel: [qsTr("If you cannot see the fluctuation of the red volume bar during the test, please check the problem in the following ways:"),
                        qsTr("1. Confirm that the device is connected normally and the headphone jack is inserted correctly;"),
                        qsTr("2. Confirm that the microphone is connected and turned on and the volume has been adjusted to the maximum;"),
                        qsTr("3. Try to switch equipment or replace microphone socket;")]
        onSgReloadDevice: page.sgReloadDeviceClick()
    }
    KVRTestDeviceAnswers {
        failureText: qsTr("No fluctuation in volume")
        successText: qsTr("The volume fluctuates")
        onFailure: page.sgMicFailureClick()
        onSuccess: page.sgMicSuccessClick()
    }
}
