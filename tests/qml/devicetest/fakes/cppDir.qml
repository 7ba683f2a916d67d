import QtQml 2.15

QtObject {
    function macResourcesPath() { return "/opt/kvr/Resources" }
}
