import QtQuick 2.15
import QtQuick.Controls 2.15
import "../controls"

// The settings menu of the title bar.
Menu {
    id: menu
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1

    signal sgTestDeviceOpenClick()
    signal sgMainSettingClick()
    signal sgAboutClick()
    // The main window's message box.
    property var msgBox: null

    width: 128 * zoom
    height: count * 30 * zoom + 20 * zoom
    topPadding: 10 * zoom
    bottomPadding: 10 * zoom
    background: BCMenuBackground {}

    function _uiClick(text) { if (typeof cppLog !== "undefined" && cppLog) cppLog.uiClick(text) }

    MenuItem {
        id: itemDeviceTest
        objectName: "itemDeviceTest"
        height: 30 * menu.zoom
        contentItem: BCImageItemRectangle {
            uriImageRef: "/images/menu/btn_Menu_testDevice.svg"
            stringTextRef: qsTr("Device Test")
            menuItemRef: itemDeviceTest
        }
        onTriggered: {
            menu._uiClick(qsTr("Device Test") + "click")
            menu.sgTestDeviceOpenClick()
        }
    }
    MenuItem {
        id: itemSetting
        objectName: "itemSetting"
        height: 30 * menu.zoom
        contentItem: BCImageItemRectangle {
            uriImageRef: "/images/menu/btn_Menu_advance_setting.svg"
            stringTextRef: qsTr("Advanced Setting")
            menuItemRef: itemSetting
        }
        onTriggered: menu.sgMainSettingClick()
    }
    MenuItem {
        id: itemClearBrowser
        objectName: "itemClearBrowser"
        height: 30 * menu.zoom
        contentItem: BCImageItemRectangle {
            uriImageRef: "/images/menu/btn_Menu_ClearBrowser.svg"
            stringTextRef: qsTr("Clear Browser")
            menuItemRef: itemClearBrowser
        }
        // The browser data is cleared at the next start.
        onTriggered: {
            menu._uiClick(qsTr("Clear Browser"))
            cppConfigFile.setClearBrowserStatus(true)
            if (menu.msgBox)
                menu.msgBox.openMsg("restart", qsTr("Please restart the client!"), 1, "", qsTr("OK"))
        }
    }
    MenuItem {
        id: itemAbout
        objectName: "itemAbout"
        height: 30 * menu.zoom
        contentItem: BCImageItemRectangle {
            uriImageRef: "/images/menu/btn_Menu_About.svg"
            stringTextRef: qsTr("About")
            menuItemRef: itemAbout
        }
        onTriggered: menu.sgAboutClick()
    }
}
