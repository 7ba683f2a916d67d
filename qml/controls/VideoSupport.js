.pragma library

// Shared by every video window of one engine: the render mode and the "absent" notes.
var _said = {}

// "SOFT" paints pictures on the CPU (XImageView); anything else renders through the GPU item.
function isSoftRender(config) {
    return !!config && String(config.getQMLRender()) === "SOFT"
}

// Writes the note once per engine, so a missing part is reported, not repeated per tile.
function sayOnce(key, log, text) {
    if (_said[key])
        return
    _said[key] = true
    if (log)
        log.avError(text)
}

// A native item type that start-up may not register: created when it exists, else null.
function createOptional(typeName, version, parent, props, log) {
    try {
        var item = Qt.createQmlObject("import " + typeName + " " + version + "\n" + typeName + " {}", parent,
                                      typeName + "Optional")
        for (var k in props)
            item[k] = props[k]
        return item
    } catch (e) {
        sayOnce("type:" + typeName, log, typeName + " not available, item left out")
        return null
    }
}

// A native singleton that start-up may not register: the object when it exists, else null.
function singleton(name, parent, log) {
    try {
        var holder = Qt.createQmlObject("import QtQml 2.15\nimport " + name + " 1.0\nQtObject { property var o: "
                                        + name + " }", parent, "singleton_" + name)
        var instance = holder.o
        holder.destroy()
        return instance
    } catch (e) {
        sayOnce("singleton:" + name, log, name + " not available")
        return null
    }
}
