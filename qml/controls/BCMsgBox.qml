import QtQuick 2.15
import QtQuick.Controls 2.15

// Modal message box with four layouts; only one per window, a second openMsg replaces it.
Item {
    id: box
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property string msgId
    property string tipText
    property string cancelButton
    property string okButton
    property int button_Conut: 1
    property color backGroundColor: "white"

    signal sgOk(string msgId)
    signal sgCancel(string msgId)
    signal sgIsOpen()
    signal sgIsClose()

    readonly property bool opened: dialog.opened
    readonly property bool _titled: button_Conut === 3

    function openMsg(id, msg, buttonConut, cancel_button, ok_button) {
        msgId = id
        tipText = msg
        button_Conut = buttonConut
        cancelButton = cancel_button
        okButton = ok_button
        sgIsOpen()
        dialog.open()
    }

    function _answer(ok) {
        var id = msgId
        dialog.close()
        sgIsClose()
        if (ok)
            sgOk(id)
        else
            sgCancel(id)
    }

    Dialog {
        id: dialog
        objectName: "msgDialog"
        width: box.width
        height: box.height
        modal: true
        closePolicy: Popup.NoAutoClose
        padding: 0
        topPadding: 0
        bottomPadding: 0
        header: null
        footer: null
        background: Rectangle {
            color: box.backGroundColor
            radius: 6 * box.zoom
        }

        contentItem: Item {
            // Header: the notice picture, or for kind 3 a title with a close cross.
            Item {
                id: header
                width: parent.width
                height: box._titled ? 40 * box.zoom : 75 * box.zoom
                Image {
                    visible: !box._titled
                    y: 20 * box.zoom
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 40 * box.zoom
                    height: 40 * box.zoom
                    source: "qrc:/images/tips/alert_ic_notice.svg"
                }
                Text {
                    visible: box._titled
                    x: 30 * box.zoom
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("prompt")
                    font.pixelSize: 17 * box.zoom
                    color: "#333333"
                }
                Image {
                    id: closeCross
                    objectName: "msgCloseCross"
                    visible: box._titled
                    anchors.right: parent.right
                    anchors.rightMargin: 30 * box.zoom
                    anchors.verticalCenter: parent.verticalCenter
                    width: 12 * box.zoom
                    height: 12 * box.zoom
                    source: "qrc:/images/tips/btn_close_dark.svg"
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -6 * box.zoom
                        onClicked: {
                            dialog.close()
                            box.sgIsClose()
                        }
                    }
                }
                Rectangle {
                    visible: box._titled
                    anchors.bottom: parent.bottom
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 340 * box.zoom
                    height: 1 * box.zoom
                    color: "#DDDDDD"
                }
            }
            Text {
                id: msgText
                objectName: "msgText"
                anchors.top: header.bottom
                anchors.bottom: footer.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 30 * box.zoom
                anchors.rightMargin: 30 * box.zoom
                text: box.tipText
                font.pixelSize: 15 * box.zoom
                color: "#333333"
                lineHeight: 21 * box.zoom
                lineHeightMode: Text.FixedHeight
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: box._titled ? Text.AlignVCenter : Text.AlignTop
            }
            Item {
                id: footer
                anchors.bottom: parent.bottom
                width: parent.width
                height: 72 * box.zoom
                Rectangle {
                    visible: !box._titled
                    anchors.top: parent.top
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 340 * box.zoom
                    height: 1 * box.zoom
                    color: "#DDDDDD"
                }
                // Explicit places: one button alone is centred, two are centred as a pair.
                Item {
                    id: buttonRow
                    anchors.fill: parent
                    readonly property real gap: 20 * box.zoom
                    readonly property bool both: box.cancelButton !== ""
                    MsgButton {
                        id: cancelBtn
                        objectName: "msgCancelButton"
                        visible: buttonRow.both
                        x: (buttonRow.width - 2 * width - buttonRow.gap) / 2
                        anchors.verticalCenter: parent.verticalCenter
                        text: box.cancelButton
                        primary: box.button_Conut === 2
                        icon: box.button_Conut === 2 ? "qrc:/images/tips/alert_ic_cancel.svg" : ""
                        onClicked: box._answer(false)
                    }
                    MsgButton {
                        id: okBtn
                        objectName: "msgOkButton"
                        x: buttonRow.both ? cancelBtn.x + width + buttonRow.gap : (buttonRow.width - width) / 2
                        anchors.verticalCenter: parent.verticalCenter
                        text: box.okButton
                        primary: box.button_Conut !== 2
                        icon: box.button_Conut === 2 ? "qrc:/images/tips/alert_ic_ok.svg" : ""
                        onClicked: box._answer(true)
                    }
                }
            }
        }
    }

    component MsgButton: Rectangle {
        id: mb
        property string text
        property bool primary: false
        property string icon
        signal clicked()
        width: 100 * box.zoom
        height: 40 * box.zoom
        radius: 4 * box.zoom
        color: primary ? "#F26355" : "white"
        border.color: "#DDDDDD"
        border.width: primary ? 0 : 1 * box.zoom
        Image {
            id: mbIcon
            visible: mb.icon !== ""
            x: 20 * box.zoom
            anchors.verticalCenter: parent.verticalCenter
            width: 18 * box.zoom
            height: 18 * box.zoom
            source: mb.icon
        }
        Text {
            x: mb.icon === "" ? (mb.width - width) / 2 : mbIcon.x + mbIcon.width + 4 * box.zoom
            anchors.verticalCenter: parent.verticalCenter
            text: mb.text
            font.pixelSize: 16 * box.zoom
            color: mb.primary ? "white" : "#333333"
        }
        MouseArea {
            anchors.fill: parent
            onClicked: mb.clicked()
        }
    }
}
