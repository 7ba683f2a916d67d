import QtQml 2.15

QtObject {
    property bool uploading: false
    function isUploading() { return uploading }
}
