import QtQuick 2.15
import QtTest 1.15
import "qrc:/controls"

Item {
    id: host
    width: 800
    height: 600

    Component {
        id: boxComponent
        BCMsgBox {
            width: 400
            height: 210
            property var events: []
            onSgOk: events = events.concat(["ok:" + msgId])
            onSgCancel: events = events.concat(["cancel:" + msgId])
            onSgIsOpen: events = events.concat(["open"])
            onSgIsClose: events = events.concat(["close"])
        }
    }

    TestCase {
        name: "MsgBox"
        when: windowShown

        function openBox(kind, cancel) {
            var box = createTemporaryObject(boxComponent, host)
            box.openMsg("id1", "text", kind, cancel, "OK")
            tryCompare(findChild(box, "msgDialog"), "opened", true)
            return box
        }

        function test_single_button_is_centred_when_cancel_empty_data() {
            return [{ tag: "kind 1", kind: 1 }, { tag: "kind 3", kind: 3 }, { tag: "kind 4", kind: 4 }]
        }
        function test_single_button_is_centred_when_cancel_empty(data) {
            var box = openBox(data.kind, "")
            var cancel = findChild(box, "msgCancelButton")
            var ok = findChild(box, "msgOkButton")
            verify(!cancel.visible)
            verify(ok.visible)
            var dialog = findChild(box, "msgDialog")
            var centre = ok.mapToItem(dialog.contentItem, ok.width / 2, 0).x
            fuzzyCompare(centre, dialog.contentItem.width / 2, 1)
        }

        function test_two_buttons_cancel_left() {
            var box = openBox(4, "Exit")
            var cancel = findChild(box, "msgCancelButton")
            var ok = findChild(box, "msgOkButton")
            verify(cancel.visible)
            verify(cancel.mapToItem(box, 0, 0).x < ok.mapToItem(box, 0, 0).x)
        }

        function test_answers_close_then_answer_data() {
            return [
                { tag: "ok", button: "msgOkButton", events: ["open", "close", "ok:id1"] },
                { tag: "cancel", button: "msgCancelButton", events: ["open", "close", "cancel:id1"] },
                { tag: "kind 3 cross", button: "msgCloseCross", kind: 3, events: ["open", "close"] },
            ]
        }
        function test_answers_close_then_answer(data) {
            var box = openBox(data.kind || 1, "Cancel")
            mouseClick(findChild(box, data.button))
            tryCompare(findChild(box, "msgDialog"), "opened", false)
            compare(box.events, data.events)
        }

        function test_second_open_replaces_first() {
            var box = openBox(1, "")
            box.openMsg("id2", "second", 4, "Exit", "Stay")
            compare(findChild(box, "msgText").text, "second")
            verify(findChild(box, "msgCancelButton").visible)
            mouseClick(findChild(box, "msgOkButton"))
            tryCompare(findChild(box, "msgDialog"), "opened", false)
            compare(box.events, ["open", "open", "close", "ok:id2"])
        }

        function test_outside_press_does_not_close() {
            var box = openBox(1, "")
            mouseClick(host, 5, 5)
            verify(findChild(box, "msgDialog").opened)
        }
    }
}
