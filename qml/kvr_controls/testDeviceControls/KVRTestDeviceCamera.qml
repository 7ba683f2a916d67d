import QtQuick 2.15
import QtQuick.Controls 2.15
import QtMultimedia 5.15
import BCQmlRenderView 1.0
import cpu.macRender.image 1.0
import "../../controls"

// Camera page: choose a camera and look at its picture.
Item {
    id: page
    objectName: "cameraPage"
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property var cameraModel: []
    property alias cameraIndex: combo.currentIndex
    property bool cameraComboBoxEnabled: false
    readonly property string text: combo.currentIndex >= 0 && combo.currentIndex < combo.count ? combo.textAt(combo.currentIndex) : ""
    // The software scene graph ("SOFT") paints pictures; otherwise the video output shows frames.
    property bool isUseGpuRender: typeof cppConfigFile === "undefined" || !cppConfigFile
                                  || cppConfigFile.getQMLRender() !== "SOFT"

    signal sgReloadDeviceClick()
    signal sgCameraFailureClick()
    signal sgCameraSuccessClick()
    signal sgCameraComboBoxClick(int index)

    Row {
        id: deviceRow
        x: 30 * page.zoom
        y: 20 * page.zoom
        Text {
            width: 56 * page.zoom
            height: combo.height
            verticalAlignment: Text.AlignVCenter
            text: qsTr("Camera:")
            font.pixelSize: 14 * page.zoom
            color: "#414141"
        }
        BCComboBox {
            id: combo
            objectName: "cameraCombo"
            enabled: page.cameraComboBoxEnabled
            model: page.cameraModel
            onActivated: page.sgCameraComboBoxClick(index)
        }
    }
    Rectangle {
        id: preview
        objectName: "cameraPreview"
        x: 96 * page.zoom
        anchors.top: deviceRow.bottom
        anchors.topMargin: 25 * page.zoom
        width: 200 * page.zoom
        height: 150 * page.zoom
        color: "grey"
        Loader {
            id: previewLoader
            anchors.fill: parent
            sourceComponent: page.isUseGpuRender ? gpuPreview : softPreview
        }
    }
    Component {
        id: gpuPreview
        Item {
            BCQmlRenderView {
                id: renderView
                objectName: "cameraRenderView"
                anchors.fill: parent
                onSetRotate: output.rotation = rotation
            }
            VideoOutput {
                id: output
                anchors.fill: parent
                source: renderView
                fillMode: VideoOutput.PreserveAspectFit
            }
            Component.onCompleted: {
                if (typeof cppGenerate !== "undefined" && cppGenerate)
                    cppGenerate.setRenderView(renderView)
            }
        }
    }
    Component {
        id: softPreview
        XImageView {
            id: imageView
            objectName: "cameraImageView"
            Component.onCompleted: {
                if (typeof cppGenerate !== "undefined" && cppGenerate)
                    cppGenerate.setRenderImageView(imageView)
            }
        }
    }
    BCGroupBox {
        x: deviceRow.x
        anchors.top: preview.bottom
        anchors.topMargin: 10 * page.zoom
        listViewmodel: [qsTr("The video appears the flower screen, does not display, may be the USB contact bad or the camera shooting effect is low!")]
        onSgReloadDevice: page.sgReloadDeviceClick()
    }
    KVRTestDeviceAnswers {
        failureText: qsTr("Can't see")
        successText: qsTr("Can see")
        onFailure: page.sgCameraFailureClick()
        onSuccess: page.sgCameraSuccessClick()
    }
}
