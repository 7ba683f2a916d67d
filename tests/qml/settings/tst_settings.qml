import QtQuick 2.15
import QtTest 1.15

Item {
    id: host
    width: 1200
    height: 900

    // Stands for the main window's message box.
    QtObject {
        id: box
        property var opened: []
        function openMsg(id, msg, count, cancel, ok) { opened = opened.concat([[id, msg, count, cancel, ok]]) }
    }

    TestCase {
        name: "SettingMenu"
        when: windowShown

        function test_items_emit_their_signals_and_clear_browser_asks_for_restart() {
            cppConfigFile.setClearBrowserStatus(false)
            box.opened = []
            var menu = createTemporaryObject(Qt.createComponent("qrc:/kvr_controls/KVRSettingMenu.qml"), host, { msgBox: box })
            verify(menu)
            compare(menu.count, 4)
            compare(menu.height, 4 * 30 + 20)
            var device = createTemporaryObject(signalSpyComponent, host, { target: menu, signalName: "sgTestDeviceOpenClick" })
            var setting = createTemporaryObject(signalSpyComponent, host, { target: menu, signalName: "sgMainSettingClick" })
            var about = createTemporaryObject(signalSpyComponent, host, { target: menu, signalName: "sgAboutClick" })
            var spies = [device, setting, null, about]
            for (var i = 0; i < 4; ++i) {
                menu.open()
                tryVerify(function () { return menu.opened })
                mouseClick(menu.itemAt(i))
                tryVerify(function () { return !menu.visible })
                for (var j = 0; j < 4; ++j)
                    if (spies[j])
                        compare(spies[j].count, j <= i ? 1 : 0, "item " + i + " spy " + j)
            }
            verify(cppConfigFile.getClearBrowserFlag())
            compare(box.opened, [["restart", "Please restart the client!", 1, "", "OK"]])
        }
        Component { id: signalSpyComponent; SignalSpy {} }
    }

    TestCase {
        name: "AdvancedSettings"
        when: windowShown

        function make(stored) {
            cppConfigFile.setQMLRender(stored.render || "GL")
            cppConfigFile.setMainUrlMode(stored.mode || 1)
            cppConfigFile.setGlobalAccSwicth(!!stored.acc)
            cppConfigFile.setBeauty(!!stored.beauty)
            cppConfigFile.setProtectedEye(!!stored.eye)
            cppConfigFile.setPenFlag(!!stored.pen)
            box.opened = []
            fakeLog.clear()
            var view = createTemporaryObject(Qt.createComponent("qrc:/kvr_controls/setting_controls/SettingView.qml"),
                                             host, { msgBox: box })
            verify(view)
            view.open()
            tryVerify(function () { return view.opened })
            return view
        }

        function test_creation_marks_the_stored_choices() {
            var view = make({ render: "SOFT", mode: 4, acc: true, beauty: true, eye: false, pen: true })
            verify(view.renderClose.checked && !view.renderOpen.checked)
            verify(view.sslClose.checked && !view.sslOpen.checked)
            compare(view.m_SSLmode, 3)
            compare(view.m_bak_SSLmode, 4)
            verify(view.accOpen.checked && view.beautyOpen.checked && view.eyeClose.checked && view.penOpen.checked)
            // The pen choice is sent to the page once more.
            compare(fakeLog.count("cppCef.sendToWeb(jsFunCtrl({\"writingPad\":true}))"), 1)
            compare(findChild(view.contentItem, "folderText").text, "/tmp/kvr-records")

            var gles = make({ render: "GLES" })
            verify(!gles.renderOpen.checked && !gles.renderClose.checked)
        }

        function test_closing_data() {
            return [
                { tag: "stored mode 2 becomes 1 without restart", stored: { mode: 2 }, clicks: [], mode: 1, box: null },
                { tag: "stored mode 4 becomes 3 without restart", stored: { mode: 4 }, clicks: [], mode: 3, box: null },
                { tag: "SSL switched off asks for restart", stored: { mode: 1 }, clicks: ["sslClose"], mode: 3,
                  box: ["restart", "Please restart the client!", 1, "", "OK"] },
                { tag: "SSL off and on again: nothing to restart", stored: { mode: 1 }, clicks: ["sslClose", "sslOpen"], mode: 1, box: null },
                { tag: "render change asks for restart", stored: { render: "GL" }, clicks: ["renderClose"], mode: 1,
                  box: ["restart", "Please restart the client!", 1, "", "OK"] },
                { tag: "line change offers a later restart", stored: { acc: false }, clicks: ["accOpen"], mode: 1,
                  box: ["restart", "Change line will take effect after restart!", 1, "next time restart", "restart now"] },
            ]
        }
        function test_closing(data) {
            var view = make(data.stored)
            for (var i = 0; i < data.clicks.length; ++i)
                mouseClick(view[data.clicks[i]])
            view.closeView()
            tryVerify(function () { return !view.visible })
            compare(cppConfigFile.getMainUrlMode(), data.mode)
            compare(box.opened, data.box ? [data.box] : [])
            compare(view.m_AccChanged, data.tag.indexOf("line") === 0)
            if (view.m_AccChanged)
                verify(cppConfigFile.getGlobalAccSwicth(), "the new line is stored before any answer")
        }

        function test_restart_is_asked_again_until_the_client_restarts() {
            var view = make({ render: "GL" })
            mouseClick(view.renderClose)
            compare(cppConfigFile.getQMLRender(), "SOFT")
            view.closeView()
            compare(box.opened.length, 1)
            view.open()
            tryVerify(function () { return view.opened })
            view.closeView()
            compare(box.opened.length, 2)
            compare(box.opened[1][1], "Please restart the client!")
        }

        function test_choices_write_their_settings() {
            var view = make({})
            var spy = createTemporaryObject(spyComponent, host, { target: view, signalName: "sgEyeEnable" })
            mouseClick(view.eyeOpen)
            verify(cppConfigFile.getProtectedEye())
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], true)
            mouseClick(view.beautyOpen)
            verify(cppConfigFile.getBeauty())
            fakeLog.clear()
            mouseClick(view.penOpen)
            verify(cppConfigFile.getPenFlag())
            compare(fakeLog.calls, ["cppCef.sendToWeb(jsFunCtrl({\"writingPad\":true}))"])
            mouseClick(view.eyeClose)
            verify(!cppConfigFile.getProtectedEye())
            compare(spy.signalArguments[1][0], false)
        }
        Component { id: spyComponent; SignalSpy {} }
    }
}
