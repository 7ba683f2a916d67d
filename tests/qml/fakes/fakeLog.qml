import QtQml 2.15

// Calls of every fake, in order, as "object.function(arguments)".
QtObject {
    property var calls: []
    function add(entry) {
        var c = calls.slice()
        c.push(entry)
        calls = c
    }
    function clear() { calls = [] }
    function count(entry) {
        return calls.filter(function (c) { return c === entry }).length
    }
    function countPrefix(prefix) {
        return calls.filter(function (c) { return c.indexOf(prefix) === 0 }).length
    }
}
