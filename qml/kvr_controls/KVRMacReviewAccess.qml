import QtQuick 2.15
import QtQuick.Controls 2.15
import "../controls"

// Capture rights. On this system a right is refused only when a device exists that this user may
// not open (or the display refuses the grab); a refused right's button shows what to do about it
// here. The window can always be closed.
Popup {
    id: view
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1

    property bool screenRecordflag: true
    property bool microphoneflag: true
    property bool cameraflag: true
    property string screenRecordButtonText: ""
    property string microphoneButtonText: ""
    property string cameraButtonText: ""

    signal sgScreenRecordButton()
    signal sgMicrophoneButton()
    signal sgCameraButton()
    signal sgClose()

    padding: 0
    closePolicy: Popup.NoAutoClose
    background: Rectangle { color: "#ECECEC" }

    // Names of absent answers already logged.
    property var _absentSaid: ({})
    function _answer(fn) {
        if (typeof cppNotify !== "undefined" && cppNotify && typeof cppNotify[fn] === "function")
            return !!cppNotify[fn]()
        if (!_absentSaid[fn]) {
            var said = Object.assign({}, _absentSaid)
            said[fn] = true
            _absentSaid = said
            if (typeof cppLog !== "undefined" && cppLog)
                cppLog.otherWarn("cppNotify." + fn + " is not available: taken as allowed")
        }
        return true
    }
    // The answer of a request is what the user can do about the refusal (empty: nothing to do).
    function _ask(fn) {
        if (typeof cppNotify !== "undefined" && cppNotify && typeof cppNotify[fn] === "function") {
            var advice = cppNotify[fn]()
            return typeof advice === "string" ? advice : ""
        }
        _answer(fn)
        return ""
    }

    function refresh() {
        cameraflag = _answer("authorCamera")
        microphoneflag = _answer("authorMicphone")
        screenRecordflag = _answer("authorScreenCapture")
    }

    Component.onCompleted: {
        refresh()
        // No settings page exists here to open: the buttons explain instead.
        screenRecordButtonText = qsTr("How to allow")
        microphoneButtonText = qsTr("How to allow")
        cameraButtonText = qsTr("How to allow")
    }
    onSgScreenRecordButton: screenSection.advice = _ask("enableScreenCapture")
    onSgMicrophoneButton: micSection.advice = _ask("enableMicphone")
    onSgCameraButton: cameraSection.advice = _ask("enableCamera")
    // A right granted in the meantime needs no advice any more.
    onScreenRecordflagChanged: if (screenRecordflag) screenSection.advice = ""
    onMicrophoneflagChanged: if (microphoneflag) micSection.advice = ""
    onCameraflagChanged: if (cameraflag) cameraSection.advice = ""

    contentItem: Item {
        Rectangle {
            id: strip
            width: parent.width
            height: 22 * view.zoom
            gradient: Gradient {
                GradientStop { position: 0; color: "#EAEAEA" }
                GradientStop { position: 1; color: "#CACACA" }
            }
            Text {
                anchors.centerIn: parent
                text: qsTr("System review access")
                font.pixelSize: 12 * view.zoom
            }
        }
        Text {
            id: heading
            x: 20 * view.zoom
            anchors.top: strip.bottom
            anchors.topMargin: 20 * view.zoom
            text: qsTr("System review access")
            font.pixelSize: 20 * view.zoom
            font.bold: true
        }
        Text {
            id: subHeading
            x: 20 * view.zoom
            anchors.top: heading.bottom
            anchors.topMargin: 20 * view.zoom
            text: qsTr("System authorization is required to use the software properly")
            font.pixelSize: 14 * view.zoom
            font.bold: true
        }

        component Section: Item {
            property alias label: labelText.text
            property alias description: descriptionText.text
            property alias flag: status.flag
            property alias buttonText: button.buttontext
            property alias button: button
            property alias advice: adviceText.text
            width: parent.width
            height: descriptionText.height + status.height + (adviceText.text ? adviceText.height : 0)
            Text {
                id: labelText
                x: 40 * view.zoom
                width: 98 * view.zoom
                horizontalAlignment: Text.AlignRight
                font.pixelSize: 14 * view.zoom
                font.bold: true
            }
            Text {
                id: descriptionText
                anchors.left: labelText.right
                anchors.leftMargin: 30 * view.zoom
                width: 400 * view.zoom
                height: 40 * view.zoom
                wrapMode: Text.WordWrap
                font.pixelSize: 14 * view.zoom
            }
            BCMacReviewAccessStatus {
                id: status
                anchors.left: descriptionText.left
                anchors.top: descriptionText.bottom
            }
            BCMacReviewAccessButton {
                id: button
                anchors.right: descriptionText.right
                anchors.rightMargin: 10 * view.zoom
                anchors.top: descriptionText.bottom
                visible: !status.flag
            }
            Text {
                id: adviceText
                objectName: "advice"
                anchors.left: descriptionText.left
                anchors.top: status.bottom
                anchors.topMargin: 4 * view.zoom
                // Clear of the Close button when the last section has advice too.
                width: descriptionText.width - 40 * view.zoom
                visible: text !== ""
                wrapMode: Text.Wrap
                font.pixelSize: 12 * view.zoom
                color: "#D44D44"
            }
        }

        Section {
            id: screenSection
            objectName: "screenSection"
            anchors.top: subHeading.bottom
            anchors.topMargin: 50 * view.zoom
            label: qsTr("Screen record")
            description: qsTr("You need \"Screen Record Access\" to better improve the software's class experience.")
            flag: view.screenRecordflag
            buttonText: view.screenRecordButtonText
        }
        Section {
            id: micSection
            objectName: "micSection"
            anchors.top: screenSection.bottom
            anchors.topMargin: (screenSection.advice ? 16 : 40) * view.zoom
            label: qsTr("Microphone")
            description: qsTr("Requires \"Microphone Access\" for course broadcasting.")
            flag: view.microphoneflag
            buttonText: view.microphoneButtonText
        }
        Section {
            id: cameraSection
            objectName: "cameraSection"
            anchors.top: micSection.bottom
            anchors.topMargin: (micSection.advice ? 16 : 40) * view.zoom
            label: qsTr("Camera")
            description: qsTr("Requires \"Camera Access\" for course broadcasting.")
            flag: view.cameraflag
            buttonText: view.cameraButtonText
        }
        Connections { target: screenSection.button; function onMclicked() { view.sgScreenRecordButton() } }
        Connections { target: micSection.button; function onMclicked() { view.sgMicrophoneButton() } }
        Connections { target: cameraSection.button; function onMclicked() { view.sgCameraButton() } }

        // Always there: a right that stays refused (a class without a camera) must not keep the
        // window over the class.
        Button {
            objectName: "accessClose"
            width: 65 * view.zoom
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.rightMargin: 20 * view.zoom
            anchors.bottomMargin: 20 * view.zoom
            text: qsTr("Close")
            onClicked: view.sgClose()
        }
    }
}
