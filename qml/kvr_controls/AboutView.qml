import QtQuick 2.15
import QtQuick.Controls 2.15
import QtGraphicalEffects 1.15

// About: versions, the update check, the service's addresses and the privacy agreement.
Popup {
    id: view
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property string h5version: ""

    // Deployment settings handed to QML at start; empty where none is set.
    readonly property string webHome: typeof kvrWebHomePage !== "undefined" ? kvrWebHomePage : ""
    readonly property string mobileBase: typeof kvrMobileBase !== "undefined" ? kvrMobileBase : ""
    readonly property string contactPhone: typeof kvrWebContactPhone !== "undefined" ? kvrWebContactPhone : ""
    readonly property string makerNotice: typeof kvrWebMakerNotice !== "undefined" ? kvrWebMakerNotice : ""

    width: 500 * zoom
    height: 440 * zoom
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

    function versionText() {
        return qsTr("Current Version:") + " " + cppConfigFile.getVersion() + " " + h5version
    }
    function privacyUrl() {
        return mobileBase === "" ? "" : mobileBase.replace(/\/+$/, "") + "/app/agreement_pri.html"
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
                text: qsTr("About view")
                color: "white"
                font.pixelSize: 16 * view.zoom
            }
            Image {
                anchors.right: parent.right
                anchors.rightMargin: 15 * view.zoom
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:/images/devicetest/btn_TestDevice_close.svg"
                MouseArea {
                    objectName: "aboutClose"
                    anchors.fill: parent
                    anchors.margins: -5 * view.zoom
                    onClicked: view.close()
                }
            }
        }

        Column {
            x: 50 * view.zoom
            anchors.top: titleBar.bottom
            anchors.topMargin: 50 * view.zoom
            spacing: 2 * view.zoom

            Row {
                height: 28 * view.zoom
                spacing: 10 * view.zoom
                Text {
                    objectName: "aboutVersion"
                    anchors.verticalCenter: parent.verticalCenter
                    text: view.versionText()
                    font.pixelSize: 14 * view.zoom
                    color: "#999999"
                }
                Rectangle {
                    id: updateButton
                    objectName: "aboutUpdate"
                    width: 72 * view.zoom
                    height: 24 * view.zoom
                    anchors.verticalCenter: parent.verticalCenter
                    radius: 4 * view.zoom
                    color: updateArea.containsMouse ? "#f26355" : "transparent"
                    border.color: updateArea.containsMouse ? "#f26355" : "#dddddd"
                    Text {
                        anchors.centerIn: parent
                        text: qsTr("Update")
                        font.pixelSize: 14 * view.zoom
                        color: updateArea.containsMouse ? "white" : "#414141"
                    }
                    MouseArea {
                        id: updateArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: cppNotify.jsonAppCheck()
                    }
                }
            }
            Row {
                height: 28 * view.zoom
                spacing: 5 * view.zoom
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("The official website:"); font.pixelSize: 14 * view.zoom; color: "#999999"
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: view.webHome; font.pixelSize: 14 * view.zoom; color: "#f26661"
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: if (view.webHome !== "") Qt.openUrlExternally(view.webHome)
                    }
                }
            }
            Row {
                height: 28 * view.zoom
                spacing: 5 * view.zoom
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("联系电话:"); font.pixelSize: 14 * view.zoom; color: "#999999"
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: view.contactPhone; font.pixelSize: 14 * view.zoom; color: "#f26661"
                }
            }
            Text {
                height: 28 * view.zoom
                verticalAlignment: Text.AlignVCenter
                text: view.makerNotice; font.pixelSize: 14 * view.zoom; color: "#999999"
            }
            Text {
                height: 28 * view.zoom
                verticalAlignment: Text.AlignVCenter
                text: qsTr("《隐私协议》"); font.pixelSize: 14 * view.zoom; color: "#93C7FF"
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: if (view.privacyUrl() !== "") Qt.openUrlExternally(view.privacyUrl())
                }
            }
        }
    }
}
