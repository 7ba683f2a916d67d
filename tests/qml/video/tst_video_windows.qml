import QtQuick 2.15
import QtTest 1.15

Item {
    id: host
    width: 100
    height: 100

    TestCase {
        id: tc
        name: "VideoWindows"
        when: windowShown

        function init() {
            cppConfigFile.setQMLRender("GL")
            cppConfigFile.setCurrentToken("")
            cppConfigFile.setAngleToken("null")
            fakeLog.clear()
        }

        function make(file) {
            var component = Qt.createComponent("qrc:/kvr_controls/" + file)
            compare(component.status, Component.Ready, component.errorString())
            var w = createTemporaryObject(component, host)
            verify(w)
            return w
        }

        function test_tiles_per_kind_data() {
            return [
                { tag: "one-to-one", file: "KVR1V1.qml", tiles: 2, w: 240, h: 360, visible: false, self: "m_lower", remote: "m_upper" },
                { tag: "small class", file: "KVR1VMini.qml", tiles: 7, w: 240, h: 360, visible: false, self: "m_one", remote: "m_top" },
                { tag: "training", file: "KVR1VN.qml", tiles: 1, w: 240, h: 180, visible: false, self: "m_top", remote: "m_top" },
                { tag: "novice", file: "KVR1V0.qml", tiles: 0, w: 240, h: 180, visible: false, self: "", remote: "" },
            ]
        }
        function test_tiles_per_kind(data) {
            var w = make(data.file)
            compare(w.list.length, data.tiles)
            compare(w.originWidth, data.w)
            compare(w.originHeight, data.h)
            compare(w.visible, data.visible)
            compare(w.selfView ? w.selfView.objectName : "", data.self)
            compare(w.remoteView ? w.remoteView.objectName : "", data.remote)
            for (var i = 0; i < w.list.length; ++i) {
                verify(w.list[i].isShowBackground, "placeholder first")
                compare(w.list[i].get_frameWidgetFlag(), "GPU")
                compare(w.list[i].get_frameWidget(), w.list[i].m_videoWidget)
            }
            w.resetPosition(1000, 50)
            verify(w.x + w.width <= 1000 - 4 && w.y > 50, "at the right edge, under the title bar")
        }

        function test_roles_choose_the_own_tile_data() {
            return [
                { tag: "small class student", file: "KVR1VMini.qml", role: 2, self: "m_one", remote: "m_top" },
                { tag: "small class teacher", file: "KVR1VMini.qml", role: 1, self: "m_top", remote: "m_top" },
                { tag: "training student", file: "KVR1VN.qml", role: 2, self: "m_spare", remote: "m_top" },
                { tag: "training assistant", file: "KVR1VN.qml", role: 3, self: "m_top", remote: "m_top" },
            ]
        }
        function test_roles_choose_the_own_tile(data) {
            var w = make(data.file)
            w.setUserRole(data.role)
            compare(w.selfView.objectName, data.self)
            compare(w.remoteView.objectName, data.remote)
        }

        function test_names_badges_and_placeholders() {
            var w = make("KVR1VMini.qml")
            var tile = w.list[2]
            tile.name = "Ann"
            tile.isInfoBarShow = true
            tile.isMicViewShow = true
            compare(findChild(tile, "nameText").text, "Ann")
            compare(findChild(tile, "stateText").text, "offline")
            compare(String(findChild(tile, "infoBar").color), "#aaaaaa")
            compare(String(findChild(tile, "placeholder").source), "qrc:/images/video/stu_himg_offline.svg")
            tile.isOnline = true
            compare(findChild(tile, "stateText").text, "online")
            compare(String(findChild(tile, "infoBar").color), "#f26355")
            compare(String(findChild(tile, "placeholder").source), "qrc:/images/video/stu_himg_online.svg")
            tile.role = 1
            compare(String(findChild(tile, "placeholder").source), "qrc:/images/video/tea_himg_online.svg")
            verify(findChild(tile, "micBadge").visible)
            verify(tile.micView, "the badge holds the level view")
            tile.micView.updateUI(49.9)
            compare(tile.micView.position, 49)

            // While video is unavailable the avatar shows, never the render item.
            verify(findChild(tile, "placeholder").visible)
            verify(!findChild(tile, "videoLayer").visible)
            w.updateBackgroundShow(2, false)
            verify(!findChild(tile, "placeholder").visible)
            verify(findChild(tile, "videoLayer").visible)
            w.updateBackgroundShow(2, true)
            verify(findChild(tile, "placeholder").visible)
        }

        function test_user_number_sets_height_data() {
            return [
                { tag: "two", n: 2, h: 292, two: false, three: false, valid: 2 },
                { tag: "three", n: 3, h: 402, two: true, three: false, valid: 3 },
                { tag: "six", n: 6, h: 512, two: true, three: true, valid: 6 },
                { tag: "eight", n: 8, h: 512, two: true, three: true, valid: 6 },
            ]
        }
        function test_user_number_sets_height(data) {
            var w = make("KVR1VMini.qml")
            w.setUserNum(data.n)
            compare(w.originHeight, data.h)
            compare(w.height, data.h)
            compare(findChild(w.contentItem, "rowTwo").visible, data.two)
            compare(findChild(w.contentItem, "rowThree").visible, data.three)
            compare(w.validPersonCount, data.valid)
            // The tiles reach down to the window's edge (a line of 1 px at most is left).
            var last = data.three ? "m_six" : data.two ? "m_four" : "m_two"
            var tile = findChild(w.contentItem, last)
            w.visible = true
            function bottom() { return tile.mapToItem(w.contentItem, 0, tile.height).y }
            tryVerify(function () { return bottom() <= data.h && bottom() >= data.h - 1 }, 5000,
                      "tiles end at " + bottom() + " of " + data.h)
        }

        // In a small tile the name gives way to the state: long names are cut, never overlap it,
        // and the avatar fits above the name bar.
        function test_name_bar_texts_keep_apart_data() {
            return [ { tag: "short", name: "Ann" }, { tag: "two words", name: "Zhang San" },
                     { tag: "long", name: "Christopher Columbus" } ]
        }
        function test_name_bar_texts_keep_apart(data) {
            var w = make("KVR1VMini.qml")
            w.visible = true
            var tile = w.list[1]
            tile.name = data.name
            tile.isInfoBarShow = true
            var name = findChild(tile, "nameText")
            var state = findChild(tile, "stateText")
            var nameRight = name.x + (name.width + Math.min(name.contentWidth, name.width)) / 2
            verify(nameRight < state.x, data.name + " ends at " + nameRight + ", state starts at " + state.x)
            verify(state.x + state.width <= tile.width)
            var avatar = findChild(tile, "placeholder")
            verify(avatar.y >= 0 && avatar.y + avatar.height <= tile.height - findChild(tile, "infoBar").height)
        }

        function layer(tile) { return findChild(tile, "videoLayer") }
        function click(w, buttons, name) {
            var b = findChild(findChild(w.contentItem, buttons), name)
            verify(b.visible, name + " shown")
            mouseClick(b)
        }

        function test_rotation_is_kept_per_lesson() {
            cppConfigFile.setCurrentToken("lesson-1")
            var w = make("KVR1V1.qml")
            w.visible = true
            w.setUserRole(2)
            var upper = w.remoteView
            verify(!findChild(w.contentItem, "upperButtons").visible, "no buttons over the avatar")
            upper.isShowBackground = false
            click(w, "upperButtons", "rotateButton")
            compare(w.rotateFace1, 90)
            compare(layer(upper).rotation, 90)
            compare(layer(upper).scale, 0.75)
            compare(cppConfigFile.getAngleToken(), "lesson-1")
            click(w, "upperButtons", "flipButton")
            verify(w.mirrorFace1)
            verify(cppConfigFile.getUser1Flip())
            // The avatar is drawn upright and unscaled.
            upper.isShowBackground = true
            compare(layer(upper).rotation, 0)
            compare(layer(upper).scale, 1)
            upper.isShowBackground = false

            // Another lesson starts plain; its first turn adds to the stored angle.
            cppConfigFile.setCurrentToken("lesson-2")
            w.setUserRole(2)
            compare(w.rotateFace1, 0)
            verify(!w.mirrorFace1)
            compare(layer(upper).rotation, 0)

            // Back in the first lesson the stored turn and mirror apply again.
            cppConfigFile.setCurrentToken("lesson-1")
            w.setUserRole(2)
            compare(w.rotateFace1, 90)
            verify(w.mirrorFace1)
            w.visible = false
        }

        function test_lower_buttons_for_assistant_only_data() {
            return [ { tag: "student", role: 2, shown: false }, { tag: "assistant", role: 3, shown: true } ]
        }
        function test_lower_buttons_for_assistant_only(data) {
            cppConfigFile.setCurrentToken("lesson-3")
            var w = make("KVR1V1.qml")
            w.visible = true
            w.setUserRole(data.role)
            w.selfView.isShowBackground = false
            compare(findChild(w.contentItem, "lowerButtons").visible, data.shown)
            if (data.shown) {
                var before = cppConfigFile.getUser2Angle()
                click(w, "lowerButtons", "rotateButton")
                compare(w.rotateFace2, (before + 90) % 360)
                compare(layer(w.selfView).rotation, w.rotateFace2)
            }
            w.visible = false
        }

        function test_soft_render_paints_through_the_image_item() {
            cppConfigFile.setQMLRender("SOFT")
            var w = make("KVR1V1.qml")
            var tile = w.remoteView
            compare(tile.get_frameWidgetFlag(), 0)
            compare(tile.get_frameWidget(), tile.m_imageWidget)
            tile.isShowBackground = false
            verify(tile.m_imageWidget.visible)
            verify(!tile.m_videoWidget.visible)
        }

        function test_novice_camera_data() {
            return [ { tag: "gpu", render: "GL", register: "cppGenerate.setRenderView", item: "previewVideo" },
                     { tag: "soft", render: "SOFT", register: "cppGenerate.setRenderImageView", item: "previewImage" } ]
        }
        function test_novice_camera(data) {
            cppConfigFile.setQMLRender(data.render)
            cppConfigFile.setCameraIndex(2)
            var w = make("KVR1V0.qml")
            compare(fakeLog.calls.filter(function (c) { return c.indexOf("cppGenerate.") === 0 }), [data.register])
            compare(cppGenerate.target, findChild(w.contentItem, data.item))
            w.device = videoDevice
            fakeLog.clear()
            w.changeCameraSatus(true)
            // The preview target is taken back after the camera (re)starts.
            compare(fakeLog.calls, ["BCDevice.getCameras", "BCDevice.startCamera(2)", data.register])
            fakeLog.clear()
            w.changeCameraSatus(false)
            compare(fakeLog.calls, ["BCDevice.stopAll"])
            fakeLog.clear()
            w.closeCamera()
            compare(fakeLog.calls, ["BCDevice.stopAll"])
        }

        function test_training_rows_follow_online_state() {
            var w = make("KVR1VN.qml")
            w.model.append({ "uid": 5, "agoraId": "", "iliveId": "", "trtcId": "", "zgrtcId": "", "name": "Bo",
                             "isOnline": false, "isShowBackground": false })
            w.updateOnline(0, true)
            verify(w.model.get(0).isOnline)
        }
    }
}
