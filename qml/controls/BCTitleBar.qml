import QtQuick 2.15

// Title strip that drags the main view; its content comes from plRectangle.
Rectangle {
    id: bar
    objectName: "bcTitleBar"
    color: "transparent"

    property Component plRectangle
    // The content can come later than the bar itself (start-up asks for that, see KVRWindow).
    property bool contentShown: true
    property point getDoubleClickedMouse: Qt.point(0, 0)
    signal sgTitleDoubleClick()

    property bool _pressed: false
    property real _w0: 0
    property real _px: 0
    property real _py: 0

    function _locked() {
        return typeof cppLockScreen !== "undefined" && cppLockScreen ? cppLockScreen.getIsLockScreen() : false
    }
    function _view() {
        return typeof cppWindow !== "undefined" ? cppWindow : null
    }

    MouseArea {
        id: dragArea
        objectName: "titleDragArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onPressed: {
            var view = bar._view()
            bar._pressed = true
            bar._w0 = view ? view.width : 0
            bar._px = mouse.x
            bar._py = mouse.y
        }
        onReleased: bar._pressed = false
        onPositionChanged: {
            var view = bar._view()
            if (!bar._pressed || !view || bar._locked())
                return
            var mx = mouse.x, my = mouse.y
            var x = view.x, y = view.y, w = view.width
            // Keeps the grab point under the mouse when the view's width changed during the drag.
            var newX = (w > 0 ? (bar._w0 - w) * mx / w : 0) + mx - bar._px + x
            var newY = my - bar._py + y
            view.x = newX
            var global = Qt.point(mx + x, my + y)
            if (typeof cppTool !== "undefined" && cppTool) {
                var top = cppTool.getNowAvailableY(global)
                var bottom = cppTool.getNowAvailableHeight(global) - bar.height + top
                if (newY > top && newY < bottom)
                    view.y = newY
                else if (newY < top)
                    view.y = top
                else if (newY > bottom)
                    view.y = bottom
            } else {
                view.y = newY
            }
            bar.getDoubleClickedMouse = global
        }
        onDoubleClicked: {
            var view = bar._view()
            bar._pressed = false
            if (view)
                bar.getDoubleClickedMouse = Qt.point(mouse.x + view.x, mouse.y + view.y)
            bar.sgTitleDoubleClick()
        }
    }

    // Above the drag area, so that buttons in the content get their own presses.
    Loader {
        objectName: "titleContentLoader"
        anchors.fill: parent
        active: bar.contentShown
        sourceComponent: bar.plRectangle
    }
}
