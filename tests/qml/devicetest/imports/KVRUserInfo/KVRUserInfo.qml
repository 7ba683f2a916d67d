pragma Singleton
import QtQml 2.15

QtObject {
    property bool inClass: false
    function getIsInClassRoom() { return inClass }
}
