import QtQuick 2.15

// Eye-protection tint over the whole main window; every input passes through its window.
Rectangle {
    id: eye
    property bool isShow: typeof cppConfigFile !== "undefined" && cppConfigFile ? cppConfigFile.getProtectedEye() : false
    color: "#452B00"
    opacity: 0.2
    visible: isShow
}
