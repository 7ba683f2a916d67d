import QtQuick 2.15
import QtTest 1.15
import "qrc:/controls"

Item {
    width: 600
    height: 400

    Component {
        id: comboComponent
        BCComboBox {}
    }

    TestCase {
        name: "ComboBox"
        when: windowShown

        function test_shown_text_data() {
            return [
                { tag: "empty model", model: [], index: -1, text: "<没有检测到设备，请阅读“温馨提示”>" },
                { tag: "no selection", model: ["a", "b"], index: -1, text: "<没有检测到设备，请阅读“温馨提示”>" },
                { tag: "selected", model: ["a", "b"], index: 1, text: "b" },
            ]
        }
        function test_shown_text(data) {
            var combo = createTemporaryObject(comboComponent, parent, { model: data.model })
            combo.currentIndex = data.index
            compare(combo.displayText, data.text)
        }

        function test_choosing_a_row_emits_activated() {
            var combo = createTemporaryObject(comboComponent, parent, { model: ["mic 1", "mic 2", "mic 3"] })
            var spy = createTemporaryObject(spyComponent, parent, { target: combo, signalName: "activated" })
            mouseClick(combo)
            var popup = combo.popup
            tryCompare(popup, "opened", true)
            var list = popup.contentItem
            tryVerify(function () { return list.itemAtIndex(2) !== null })
            mouseClick(list.itemAtIndex(2))
            tryCompare(popup, "visible", false)
            compare(combo.currentIndex, 2)
            compare(spy.count, 1)
            compare(combo.displayText, "mic 3")
        }

        function test_empty_model_opens_an_empty_list() {
            var combo = createTemporaryObject(comboComponent, parent, { model: [] })
            combo.popup.open()
            tryCompare(combo.popup, "opened", true)
            compare(combo.popup.contentItem.count, 0)
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }
}
