import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Dialogs 1.3
import "../controls"

// The invisible shell: every visible surface is a top-level Window placed from the view.
Item {
    id: root_father
    objectName: "root_father"
    visible: false
    width: _view ? _view.width : 0
    height: _view ? _view.height : 0

    readonly property var _view: typeof cppWindow !== "undefined" ? cppWindow : null
    readonly property real zoom: typeof cppTool !== "undefined" && cppTool ? cppTool.getZoomFactor() : 1
    property real titleBarHeight: 30 * zoom

    property var titleText: null
    property var typeText: null
    property var showVideoBtn: null
    property var mediaBtn: null
    property var closeBtn: null

    property string h5version: ""
    property var _networkTransportDelay: []
    property var _lastmileDelay: []

    property bool is_root_eye_visible: false
    property bool is_m_videoViewLoader_visible: false
    property bool is_root_player_visible: false
    property bool is_root_mac_review_access_visible: false
    property bool isMinimize: false
    property bool is_move_video: false

    readonly property int rootFlags: Qt.NoDropShadowWindowHint | Qt.FramelessWindowHint | Qt.WindowCloseButtonHint
                                     | Qt.CustomizeWindowHint | Qt.WindowMinimizeButtonHint
    readonly property int root_eye_falgs: rootFlags | Qt.WindowTransparentForInput
    // The video window is shown from the user's own action in the page or the title bar, so it
    // shows on top at once, not only after the next focus change.
    readonly property int videoShownFlags: rootFlags | Qt.WindowStaysOnTopHint

    // Guards: several native objects come later or may be absent; calling them must not throw.
    function _has(name) {
        switch (name) {
        case "cppCef": return typeof cppCef !== "undefined" && !!cppCef
        case "cppLog": return typeof cppLog !== "undefined" && !!cppLog
        case "cppTool": return typeof cppTool !== "undefined" && !!cppTool
        case "cppNotify": return typeof cppNotify !== "undefined" && !!cppNotify
        case "cppConfigFile": return typeof cppConfigFile !== "undefined" && !!cppConfigFile
        case "cppLockScreen": return typeof cppLockScreen !== "undefined" && !!cppLockScreen
        case "recordDispatcher": return typeof recordDispatcher !== "undefined" && !!recordDispatcher
        }
        return false
    }
    function logInfo(text) { if (_has("cppLog")) cppLog.otherInfo(text) }
    function logError(text) { if (_has("cppLog")) cppLog.otherError(text) }
    function logClick(text) { if (_has("cppLog")) cppLog.uiClick(text) }
    function isLocked() { return _has("cppLockScreen") ? cppLockScreen.getIsLockScreen() : false }
    function videoWindow() { return m_videoViewLoader.item }
    function hideVolumeView() { root.hideVolumeView() }

    // The media provider in use (KVRUserInfo's media type), or null.
    function mediaEngine() {
        var info = m_webview.userInfo
        switch (info ? info.getUseMediaType() : 0) {
        case 1: return typeof iliveEngine !== "undefined" ? iliveEngine : null
        case 2: return typeof agoraEngine !== "undefined" ? agoraEngine : null
        case 3: return typeof trtcEngine !== "undefined" ? trtcEngine : null
        case 4: return typeof zgRtcEngine !== "undefined" ? zgRtcEngine : null
        }
        return null
    }

    function moveView() {
        if (!_view)
            return
        if (_has("cppCef"))
            cppCef.setFrameOrigin()
        var video = videoWindow()
        if (video && typeof video.resetPosition === "function")
            video.resetPosition(_view.x + _view.width, _view.y)
    }

    function videoAreaShowMode(flag) {
        var video = videoWindow()
        if (!video)
            return
        if (flag) {
            video.flags = videoShownFlags
            video.visible = true
            if (typeof video.resetPosition === "function" && _view)
                video.resetPosition(_view.x + _view.width, _view.y)
            if (_has("cppNotify"))
                cppNotify.triggerSgNotifyH5(cppNotify.callH5_jsVideoHeightWidth(video.originHeight, 0))
        } else {
            video.visible = false
            if (_has("cppNotify"))
                cppNotify.triggerSgNotifyH5(cppNotify.callH5_jsVideoHeightWidth(0, 0))
        }
        if (showVideoBtn)
            showVideoBtn.urlImage = flag ? "qrc:/images/titlebar/btn_TitleBar_hide.svg"
                                         : "qrc:/images/titlebar/btn_TitleBar_show.svg"
    }

    function _restore() {
        isMinimize = false
        root.show()
        if (is_root_eye_visible) root_eye.show()
        var video = videoWindow()
        if (is_m_videoViewLoader_visible && video) video.show()
        if (is_root_player_visible) root_player.show()
        if (is_root_mac_review_access_visible) root_mac_review_access.show()
        is_root_eye_visible = false
        is_m_videoViewLoader_visible = false
        is_root_player_visible = false
        is_root_mac_review_access_visible = false
    }

    Connections {
        target: root_father._view
        ignoreUnknownSignals: true
        function onXChanged() { root_father.moveView() }
        function onYChanged() { root_father.moveView() }
        function onWidthChanged() {
            if (root_father._has("cppCef"))
                cppCef.setContentSize(root_father._view.width, 0)
        }
        function onHeightChanged() {
            if (root_father._has("cppCef"))
                cppCef.setContentSize(0, root_father._view.height - root_father.titleBarHeight)
        }
        function onVisibleChanged() {
            if (root_father.isMinimize)
                root_father._restore()
            // Later than Qt's own handler, which applies the declared visibility to the windows
            // of a view that becomes visible.
            if (root_father.accessPending && root_father._view.visible) {
                root_father.accessPending = false
                Qt.callLater(root_mac_review_access.show)
            }
        }
    }

    Connections {
        target: root_father._has("cppLockScreen") ? cppLockScreen : null
        ignoreUnknownSignals: true
        function onSgLock() {
            root.windowMaximized(false)
            lockRaiseTimer.start()
        }
        function onSgUnLock() { lockRaiseTimer.stop() }
    }
    // Device changes: nothing to do yet.
    Connections {
        target: typeof cppEvent !== "undefined" ? cppEvent : null
        ignoreUnknownSignals: true
        function onDevUpdate() {}
    }
    Timer {
        id: lockRaiseTimer
        objectName: "lockRaiseTimer"
        interval: 1000
        repeat: true
        onTriggered: root.raise()
    }

    Component.onCompleted: {
        if (_has("cppNotify") && typeof cppNotify.authorCamera === "function"
                && (!cppNotify.authorCamera() || !cppNotify.authorMicphone())) {
            // A window shown before the view is hidden again when the view shows: wait for it.
            if (_view && !_view.visible)
                accessPending = true
            else
                root_mac_review_access.show()
        }
    }
    property bool accessPending: false
    // At start-up the title bar's text and icons join a frame after its coloured bar: a window's
    // first frames are drawn while the main thread waits (and the browser's page request with
    // it), and what is drawn there for the first time costs most (software GL compiles its
    // shaders). Start-up sets it once the title bar window has shown its first frame.
    property bool titleContentShown: typeof kvrTitleContentLater === "undefined" || !kvrTitleContentLater

    // The permission window reads the rights again while it shows, until its Close button. Its
    // first ticks raise it too: the browser window, created after it, would otherwise cover it.
    // Later ones leave the stacking to the user.
    Timer {
        id: macReviewAccessTimer
        objectName: "macReviewAccessTimer"
        interval: 2000
        repeat: true
        property int raisesLeft: 0
        onRunningChanged: if (running) raisesLeft = 2
        onTriggered: {
            m_macReviewAccess.refresh()
            // The title-bar window, which hosts the pop-ups, stays above it as on a focus change.
            if (root_mac_review_access.visible && raisesLeft > 0) {
                --raisesLeft
                root_mac_review_access.raise()
                if (root.visible)
                    root.raise()
            }
        }
    }

    // Title bar and the host of every pop-up.
    Window {
        id: root
        objectName: "root"
        title: "kelvorin_title"
        x: root_father._view ? root_father._view.x : 0
        y: root_father._view ? root_father._view.y : 0
        width: root_father.width
        height: extruded ? root_father.height : root_father.titleBarHeight
        flags: root_father.rootFlags
        color: "transparent"
        visible: true

        property bool extruded: false

        function closeQML() {
            root_father.logInfo("quit app,closeQML!!")
            releaseMedia()
            if (root_father._has("cppCef"))
                cppCef.closeAllBrowser()
        }

        function releaseMedia() {
            root_father.logInfo("all Engine,releaseMedia!!")
            if (typeof iliveEngine !== "undefined" && iliveEngine) iliveEngine.release()
            if (typeof agoraEngine !== "undefined" && agoraEngine) agoraEngine.release()
            if (typeof trtcEngine !== "undefined" && trtcEngine) trtcEngine.release()
            if (typeof zgRtcEngine !== "undefined" && zgRtcEngine) zgRtcEngine.release()
        }

        function windowHeightExtrude(flag) {
            var wasExtruded = extruded
            extruded = flag
            root_MouseArea.visible = flag
            // Back to the title bar alone: the browser takes the focus it was kept from.
            if (wasExtruded && !flag)
                rootActive("root")
        }

        function windowMaximized(flag) {
            var view = root_father._view
            if (!view || !root_father._has("cppTool"))
                return
            var point = titleBar.getDoubleClickedMouse
            view.x = cppTool.getNowAvailableX(point)
            view.y = cppTool.getNowAvailableY(point)
        }

        function _isWatched(name) {
            return name === "root" || name === "m_videoViewLoader" || name === "root_player" || name === "root_cef"
        }

        function _topFlags() {
            var video = root_father.videoWindow()
            if (video && video.visible)
                video.flags = root_father.rootFlags | Qt.WindowStaysOnTopHint
            if (root_player.visible)
                root_player.flags = root_father.rootFlags | Qt.WindowStaysOnTopHint
        }

        function rootActive(name) {
            if (!_isWatched(String(name)))
                return
            _topFlags()
            if (root_eye.visible) {
                root_eye.flags = root_father.root_eye_falgs | Qt.WindowStaysOnTopHint
                root_eye.raise()
            }
            // Grown over the browser, this window hosts a pop-up: raising the browser would put it
            // above the pop-up until this window is raised again, and a click in between would go
            // to the page behind.
            if (root_father._has("cppCef") && !root.extruded)
                cppCef.setFocus()
            if (root_mac_review_access.visible)
                root_mac_review_access.raise()
            if (root.visible)
                root.raise()

            _topFlags()
            if (root_eye.visible) {
                root_eye.flags = root_father.root_eye_falgs | Qt.WindowStaysOnTopHint
                root_eye.raise()
            }
            if (root_mac_review_access.visible)
                root_mac_review_access.requestActivate()
            if (root.visible)
                root.raise()
            _topFlags()
        }

        function rootInactive() {
            var video = root_father.videoWindow()
            // Hidden and shown again so that the flag change takes effect.
            if (video && video.visible) {
                video.flags = root_father.rootFlags
                video.hide()
                video.show()
            }
            if (root_player.visible) {
                root_player.flags = root_father.rootFlags
                root_player.hide()
                root_player.show()
            }
            if (root_eye.visible) {
                root_eye.flags = root_father.rootFlags
                root_eye.hide()
                root_eye.show()
            }
            if (video)
                video.flags = root_father.rootFlags
            root_player.flags = root_father.rootFlags
            root_eye.flags = root_father.root_eye_falgs
        }

        function minimize() {
            if (root_father.isLocked())
                return
            if (root_father._has("cppConfigFile"))
                cppConfigFile.setMini(true)
            if (root_eye.visible) {
                root_father.is_root_eye_visible = true
                root_eye.hide()
            }
            if (root_father._has("cppCef"))
                cppCef.setMini()
            if (root.visible)
                root.hide()
            var video = root_father.videoWindow()
            if (video && video.visible) {
                root_father.is_m_videoViewLoader_visible = true
                video.hide()
            }
            if (root_player.visible) {
                root_father.is_root_player_visible = true
                root_player.hide()
            }
            if (root_mac_review_access.visible) {
                root_father.is_root_mac_review_access_visible = true
                root_mac_review_access.hide()
            }
            if (root_father._view)
                root_father._view.hide()
            root_father.isMinimize = true
        }

        function closeRequest() {
            // In class the page leaves the class first ("quitclassroom://").
            if (m_webview.userInfo && m_webview.userInfo.getIsInClassRoom()) {
                root_father.logClick("quit class room")
                if (root_father._has("cppNotify"))
                    cppNotify.triggerSgNotifyH5(cppNotify.callH5_quitClassRoom())
                return
            }
            root_father.logClick("btn kvr app quit")
            if (root_father._has("recordDispatcher") && typeof recordDispatcher.isUploading === "function"
                    && recordDispatcher.isUploading() && root_father._has("cppNotify")
                    && typeof cppNotify.quitUploadingDialog === "function")
                cppNotify.quitUploadingDialog()
            // The running-course flag lives in the page-request dispatcher hosted in "root_cef".
            if (typeof m_webview !== "undefined" && m_webview && m_webview.isgetOngoingCourse) {
                m_msgBox.openMsg("openClassList", qsTr("The system has detected that you still have courses in progress\n wse suggest that you finish the current course first!"),
                                 3, qsTr("QuitApp"), qsTr("GoTo"))
            } else {
                m_msgBox.openMsg("appQuit", qsTr("Are you sure you want to exit the client?"), 4, qsTr("Exit"), qsTr("Cancel"))
            }
        }

        // A loaded pop-up is a Popup: it is opened, centred in the view and grows "root" while shown.
        function _openLoaded(loader, source) {
            if (loader.source.toString() !== Qt.resolvedUrl(source).toString())
                loader.source = source
            var popup = loader.item
            if (!popup)
                return null
            popup.open()
            popup.x = (root_father.width - popup.width) / 2
            popup.y = (root_father.height - popup.height) / 2
            return popup
        }

        function showDeviceView() {
            // Devices belong to the class while it runs.
            if (m_webview.userInfo && m_webview.userInfo.getIsInClassRoom()) {
                m_msgBox.openMsg("", qsTr("Please exit the classroom and perform equipment testing!"), 1, "", qsTr("OK"))
                return
            }
            if (_openLoaded(m_deviceTestViewLoader, "KVRTestDevice.qml"))
                root.raise()
        }
        function showMainSettingView() {
            if (m_mainSettingViewLoader.item)
                m_mainSettingViewLoader.item.msgBox = m_msgBox
            var view = _openLoaded(m_mainSettingViewLoader, "./setting_controls/SettingView.qml")
            if (view)
                view.msgBox = m_msgBox
        }

        function showSettingMenu(settingButton) {
            var menu = m_settingView
            var button = settingButton.mapToItem(root.contentItem, 0, 0)
            menu.x = root.width - button.x < menu.width ? root.width - menu.width - 10 : button.x
            menu.y = root_father.titleBarHeight
            var video = root_father.videoWindow()
            var lowest = menu.height + 2 * root_father.titleBarHeight
            if (root_father.isLocked() && video && video.visible && video.y < lowest) {
                root_father.is_move_video = true
                video.y = lowest
            }
            // Plain flags so that the menu shows above the video window.
            if (video && video.visible)
                video.flags = root_father.rootFlags
            menu.open()
            root.raise()
        }

        function hideVolumeView() {
            m_volumeSetting.visible = false
            m_playerView.close()
        }

        function openMediaFile() {
            if (!m_dialogLoader.item)
                m_dialogLoader.sourceComponent = mediaFileDialog
            if (m_dialogLoader.item)
                m_dialogLoader.item.open()
        }

        // A chosen media file goes to the player bar.
        function mediaFileChosen(url) {
            var path = cppTool.formatPath(url.toString())
            m_playerView.stopMedia()
            m_playerView.setTitle(cppTool.getFileName(path))
            m_playerView.visible = true
            m_volumeSetting.visible = false
            m_playerView.filePath = path
        }

        function setMediaVolume(value) {
            var e = root_father.mediaEngine()
            if (!e) {
                root_father.logError("play unknow media type")
                return
            }
            if (typeof e.setMediaVolume === "function")
                e.setMediaVolume(Math.floor(value * 100))
        }
        function showAboutView() {
            var about = _openLoaded(m_mainAboutViewLoader, "AboutView.qml")
            if (about && about.h5version !== undefined)
                about.h5version = root_father.h5version
        }

        // Below the title bar: a press anywhere else shrinks the grown window.
        MouseArea {
            id: root_MouseArea
            objectName: "root_MouseArea"
            anchors.fill: parent
            visible: false
            onPressed: root.windowHeightExtrude(false)
        }

        BCTitleBar {
            id: titleBar
            objectName: "titleBar"
            width: parent.width
            height: root_father.titleBarHeight
            color: "#D44D44"
            contentShown: root_father.titleContentShown
            onSgTitleDoubleClick: root.windowMaximized(false)
            plRectangle: Rectangle {
                color: "#D44D44"
                Image {
                    id: logo
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    source: "qrc:/images/titlebar/btn_TitleBar_logo.svg"
                    sourceSize.width: 54 * root_father.zoom
                    sourceSize.height: 17 * root_father.zoom
                    asynchronous: true
                }
                Text {
                    id: versionText
                    objectName: "versionText"
                    anchors.left: logo.right
                    anchors.leftMargin: 5
                    anchors.bottom: logo.bottom
                    text: root_father._has("cppConfigFile") ? cppConfigFile.getVersion() : ""
                    color: "white"
                    font.pixelSize: 10 * root_father.zoom
                }
                Text {
                    id: greeting
                    objectName: "typeText"
                    anchors.left: versionText.right
                    anchors.leftMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    color: "#F4D6D6"
                    font.pixelSize: 14 * root_father.zoom
                    font.letterSpacing: 1
                }
                Text {
                    id: centreText
                    objectName: "titleText"
                    anchors.centerIn: parent
                    color: "white"
                    font.pixelSize: 14 * root_father.zoom
                    font.letterSpacing: 1
                }
                Row {
                    anchors.right: parent.right
                    height: parent.height
                    layoutDirection: Qt.RightToLeft
                    BCTitlebarImageButton {
                        id: m_btnClose
                        objectName: "m_btnClose"
                        urlImage: "qrc:/images/titlebar/btn_TitleBar_close.svg"
                        onClicked: root.closeRequest()
                    }
                    BCTitlebarImageButton {
                        id: m_btnMinimize
                        objectName: "m_btnMinimize"
                        urlImage: "qrc:/images/titlebar/btn_TitleBar_shrink.svg"
                        onClicked: root.minimize()
                    }
                    BCTitlebarImageButton {
                        id: m_btnSetting
                        objectName: "m_btnSetting"
                        urlImage: "qrc:/images/titlebar/btn_TitleBar_setting.svg"
                        onClicked: root.showSettingMenu(m_btnSetting)
                    }
                    BCTitlebarImageButton {
                        id: m_btnHelp
                        objectName: "m_btnHelp"
                        urlImage: "qrc:/images/titlebar/btn_TitleBar_help.svg"
                        onClicked: {
                            if (typeof kvrMobileBase !== "undefined" && kvrMobileBase !== "")
                                Qt.openUrlExternally(kvrMobileBase.replace(/\/+$/, "") + "/questions.html")
                        }
                    }
                    BCTitlebarImageButton {
                        id: m_btnHideVideo
                        objectName: "m_btnHideVideo"
                        visible: false
                        urlImage: "qrc:/images/titlebar/btn_TitleBar_hide.svg"
                        onClicked: {
                            var video = root_father.videoWindow()
                            root_father.videoAreaShowMode(!(video && video.visible))
                        }
                    }
                    BCTitlebarImageButton {
                        id: m_btnMedia
                        objectName: "m_btnMedia"
                        visible: false
                        urlImage: "qrc:/images/menu/nav_btn_music.svg"
                        onClicked: root.openMediaFile()
                    }
                }
                Component.onCompleted: {
                    root_father.titleText = centreText
                    root_father.typeText = greeting
                    root_father.showVideoBtn = m_btnHideVideo
                    root_father.mediaBtn = m_btnMedia
                    root_father.closeBtn = m_btnClose
                }
            }
            Component.onCompleted: {
                if (root_father._view && root_father._has("cppTool")) {
                    root_father._view.width = cppTool.getAvailableWidth()
                    root_father._view.height = cppTool.getAvailableHeight()
                    root_father._view.x = cppTool.getAvailableX()
                    root_father._view.y = cppTool.getAvailableY()
                } else if (root_father._view) {
                    // Without the tools object the primary screen's own available size is used.
                    root_father._view.width = Screen.desktopAvailableWidth
                    root_father._view.height = Screen.desktopAvailableHeight
                }
            }
        }

        Loader { id: m_deviceTestViewLoader; objectName: "m_deviceTestViewLoader" }
        Loader { id: m_mainSettingViewLoader; objectName: "m_mainSettingViewLoader" }
        Loader { id: m_mainAboutViewLoader; objectName: "m_mainAboutViewLoader" }

        KVRSettingMenu {
            id: m_settingView
            objectName: "m_settingView"
            msgBox: m_msgBox
            onAboutToShow: root.windowHeightExtrude(true)
            onAboutToHide: {
                var video = root_father.videoWindow()
                if (root_father.is_move_video && video && root_father._view)
                    video.resetPosition(root_father._view.x + root_father._view.width, root_father._view.y)
                root_father.is_move_video = false
            }
            onSgTestDeviceOpenClick: root.showDeviceView()
            onSgMainSettingClick: root.showMainSettingView()
            onSgAboutClick: root.showAboutView()
        }

        Loader { id: m_dialogLoader; objectName: "m_dialogLoader" }
        Component {
            id: mediaFileDialog
            FileDialog {
                title: qsTr("Please select a media file!")
                folder: shortcuts.desktop
                nameFilters: ["音频文件 (*.mp3)"]
                selectMultiple: false
                onAccepted: root.mediaFileChosen(fileUrl)
            }
        }

        KVRVolumeSettingView {
            id: m_volumeSetting
            objectName: "m_volumeSetting"
            x: 700 * root_father.zoom
            y: 500 * root_father.zoom
            visible: false
            onValueChange: root.setMediaVolume(value)
        }
        Connections {
            target: m_deviceTestViewLoader.item
            ignoreUnknownSignals: true
            function onAboutToShow() {
                if (typeof m_deviceTestViewLoader.item.sidebarClicked === "function")
                    m_deviceTestViewLoader.item.sidebarClicked(0)
                root.windowHeightExtrude(true)
            }
            function onAboutToHide() { root.windowHeightExtrude(false) }
            function onSgTestDeviceClose() {
                m_deviceTestViewLoader.source = ""
                root_father.logInfo("device test window close")
            }
        }
        Connections {
            target: m_mainSettingViewLoader.item
            ignoreUnknownSignals: true
            function onAboutToShow() { root.windowHeightExtrude(true) }
            function onAboutToHide() { root.windowHeightExtrude(false) }
            function onSgEyeEnable(flag) { m_eyeView.isShow = flag }
        }
        Connections {
            target: m_mainAboutViewLoader.item
            ignoreUnknownSignals: true
            function onAboutToShow() { root.windowHeightExtrude(true) }
            function onAboutToHide() { root.windowHeightExtrude(false) }
        }

        BCMsgBox {
            id: m_msgBox
            objectName: "m_msgBox"
            width: 400 * root_father.zoom
            height: 210 * root_father.zoom
            x: (root.width - width) / 2
            y: (root.height - height) / 2
            onSgIsOpen: {
                root.windowMaximized(false)
                root.windowHeightExtrude(true)
                root.raise()
            }
            onSgIsClose: {
                if (msgId === "appQuit")
                    root.windowHeightExtrude(false)
            }
            onSgOk: m_classRoom.messageOk(msgId)
            onSgCancel: m_classRoom.messageCancel(msgId)
        }
    }

    Window {
        id: root_cef
        objectName: "root_cef"
        x: root_father._view ? root_father._view.x : 0
        y: (root_father._view ? root_father._view.y : 0) + root_father.titleBarHeight
        width: root_father.width
        height: root_father.height - root_father.titleBarHeight
        flags: root_father.rootFlags
        visible: false

        KVRWebView {
            id: m_webview
            objectName: "m_webview"
            Connections {
                target: root_father._has("cppCef") ? cppCef : null
                ignoreUnknownSignals: true
                function onSgWebMsgReceived(msg) { m_webview.route(msg) }
            }
            onSgOpenDeviceTestView: root.showDeviceView()
            onSgAlertBoxView: {
                root.showDeviceView()
                m_msgBox.openMsg(boxId, msg, buttonCount, cancel_button, ok_button)
            }
            onSgMessageBoxView: m_msgBox.openMsg(boxId, msg, buttonCount, cancel_button, ok_button)
            onSgUpdateUserRole: {
                if (root_father.typeText)
                    root_father.typeText.text = text
            }
            onSgH5version: root_father.h5version = version
        }
        KVRClassRoom {
            id: m_classRoom
            objectName: "m_classRoom"
            webview: m_webview
            loader: m_videoViewLoader
            shell: root_father
            msgBox: m_msgBox
        }
    }

    Window {
        id: root_eye
        objectName: "root_eye"
        title: "kelvorin_eye"
        x: root_father._view ? root_father._view.x : 0
        y: root_father._view ? root_father._view.y : 0
        width: root_father.width
        height: root_father.height
        flags: root_father.root_eye_falgs
        color: "transparent"
        visible: false
        // The window follows the tint (set imperatively: minimise hides and restores it).
        KVREyeView {
            id: m_eyeView
            objectName: "m_eyeView"
            anchors.fill: parent
            onIsShowChanged: root_eye.visible = isShow
            Component.onCompleted: root_eye.visible = isShow
        }
    }

    Loader {
        id: m_videoViewLoader
        objectName: "m_videoViewLoaderHost"
        sourceComponent: m_classRoom.oneToOneView
        onLoaded: {
            // Before the window is first mapped, so it never shows with a frame.
            item.flags = root_father.videoShownFlags
            item.objectName = "m_videoViewLoader"
            item.title = "kelvorin_video"
        }
    }

    Window {
        id: root_player
        objectName: "root_player"
        title: "kelvorin_player"
        width: 270 * root_father.zoom
        height: 50 * root_father.zoom
        x: (root_father._view ? root_father._view.x : 0) + (root_father.width - width) / 2
        y: (root_father._view ? root_father._view.y : 0) + root_father.titleBarHeight
        flags: root_father.rootFlags | Qt.WindowStaysOnTopHint
        color: "transparent"
        visible: false
        KVRAudioPlayerView {
            id: m_playerView
            objectName: "m_playerView"
            anchors.fill: parent
            radius: 2 * root_father.zoom
            userInfo: m_webview.userInfo
            // Raised as it shows: the stays-on-top hint needs a window manager to take effect.
            onVisibleChanged: {
                root_player.visible = visible
                if (visible)
                    root_player.raise()
            }
            onVolumePos: {
                m_volumeSetting.visible = !m_volumeSetting.visible
                m_volumeSetting.x = root_player.x - root.x + x
                m_volumeSetting.y = root_player.y - root.y - m_volumeSetting.height + y
            }
            onVolumeHide: m_volumeSetting.visible = false
        }
    }

    Window {
        id: root_debug
        objectName: "root_debug"
        width: 1024 * root_father.zoom
        height: 768 * root_father.zoom
        visible: false
    }

    Window {
        id: root_cef2
        objectName: "root_cef2"
        width: 1024 * root_father.zoom
        height: 768 * root_father.zoom
        visible: false
    }

    Window {
        id: root_mac_review_access
        objectName: "root_mac_review_access"
        width: 640 * root_father.zoom
        height: 510 * root_father.zoom
        x: (root_father._view ? root_father._view.x : 0) + (root_father.width - width) / 2
        y: (root_father._view ? root_father._view.y : 0) + (root_father.height - height) / 2
        flags: root_father.rootFlags
        color: "transparent"
        visible: false
        onVisibleChanged: {
            if (visible) {
                m_macReviewAccess.open()
                macReviewAccessTimer.start()
            }
        }
        KVRMacReviewAccess {
            id: m_macReviewAccess
            objectName: "m_macReviewAccess"
            width: root_mac_review_access.width
            height: root_mac_review_access.height
            onSgClose: {
                macReviewAccessTimer.stop()
                root_mac_review_access.close()
            }
        }
    }
}
