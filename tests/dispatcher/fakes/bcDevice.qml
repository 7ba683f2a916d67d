import QtQml 2.15

// Stands for the device back-end singleton.
QtObject {
    function updateDevice() { fakeLog.add("BCDevice.updateDevice") }
}
