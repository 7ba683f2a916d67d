import QtQuick 2.15
import QtWebEngine 1.10

// The one profile every browser shares; paths are set from C++ before completion.
WebEngineProfile {
    onDownloadRequested: runtime.downloadRequested(download)
    onDownloadFinished: runtime.downloadFinished(download)
}
