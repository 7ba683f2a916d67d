import QtQuick 2.15
import QtTest 1.15
import "qrc:/controls"

Item {
    width: 800
    height: 200

    Component {
        id: barComponent
        BCTitleBar {
            width: 800
            height: 30
        }
    }

    TestCase {
        name: "TitleBarDrag"
        when: windowShown

        function init() {
            cppWindow.x = 100
            cppWindow.y = 100
            cppWindow.width = 800
            cppTool.availableY = 0
            cppTool.availableHeight = 1000   // lowest y: 1000 - 30
            cppLockScreen.locked = false
        }

        // view starts at (100, 100); the press is at (10, 10) in the bar.
        function test_drag_data() {
            return [
                { tag: "inside", mx: 20, my: 60, x: 110, y: 150 },
                { tag: "above the top", mx: 10, my: -200, x: 100, y: 0 },
                { tag: "past the bottom", mx: 10, my: 1000, x: 100, y: 970 },
                { tag: "on the top bound", mx: 10, my: -90, x: 100, y: 100 },
                { tag: "on the bottom bound", mx: 10, my: 880, x: 100, y: 100 },
                { tag: "desktop locked", mx: 50, my: 300, x: 100, y: 100, locked: true },
            ]
        }
        function test_drag(data) {
            cppLockScreen.locked = !!data.locked
            var bar = createTemporaryObject(barComponent, parent)
            mousePress(bar, 10, 10)
            mouseMove(bar, data.mx, data.my, -1, Qt.LeftButton)
            mouseRelease(bar, data.mx, data.my)
            compare(cppWindow.x, data.x)
            compare(cppWindow.y, data.y)
        }

        function test_grab_point_kept_when_width_changes() {
            var bar = createTemporaryObject(barComponent, parent)
            mousePress(bar, 10, 10)
            cppWindow.width = 400
            mouseMove(bar, 200, 10, -1, Qt.LeftButton)
            mouseRelease(bar, 200, 10)
            // (800 - 400) * 200 / 400 + 200 - 10 + 100
            compare(cppWindow.x, 490)
        }

        function test_double_click_stores_point_and_signals() {
            var bar = createTemporaryObject(barComponent, parent)
            var spy = createTemporaryObject(spyComponent, parent, { target: bar, signalName: "sgTitleDoubleClick" })
            mouseDoubleClickSequence(bar, 30, 12)
            compare(spy.count, 1)
            compare(bar.getDoubleClickedMouse, Qt.point(130, 112))
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }
}
