import QtQuick 2.15
import QtWebEngine 1.10

// The one profile every browser shares; paths are set from C++ before completion.
WebEngineProfile {
    // On the profile, not on each view: the engine then has them in every renderer before it
    // loads anything there, where a view's own scripts can come too late for the first page
    // after a change of renderer (the class page loaded from the local error page).
    userScripts: [
        WebEngineScript {
            name: "webview-page"
            injectionPoint: WebEngineScript.DocumentCreation
            worldId: WebEngineScript.MainWorld
            runOnSubframes: false
            sourceCode: runtime.pageScript
        },
        WebEngineScript {
            name: "webview-bridge"
            injectionPoint: WebEngineScript.DocumentCreation
            worldId: WebEngineScript.ApplicationWorld
            runOnSubframes: false
            sourceCode: runtime.bridgeScript
        }
    ]
    onDownloadRequested: runtime.downloadRequested(download)
    onDownloadFinished: runtime.downloadFinished(download)
}
