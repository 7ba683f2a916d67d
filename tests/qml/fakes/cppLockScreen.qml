import QtQml 2.15

QtObject {
    property bool locked: false
    signal sgLock()
    signal sgUnLock()
    function getIsLockScreen() { return locked }
    function startLock() { locked = true; sgLock() }
    function stopLock() { locked = false; sgUnLock() }
}
