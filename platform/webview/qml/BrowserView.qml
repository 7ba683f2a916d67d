import QtQuick 2.15
import QtWebEngine 1.10
import QtWebChannel 1.15

// One browser's page. `host` (the C++ side), `endpoint` and `hostProfile` come from the context.
WebEngineView {
    id: web
    profile: hostProfile
    settings.errorPageEnabled: false
    webChannel: channel
    // The transport lives in an isolated world, so the page never sees a `qt` object.
    webChannelWorld: WebEngineScript.ApplicationWorld

    WebChannel { id: channel }

    Component.onCompleted: channel.registerObject("webviewHost", endpoint)

    function edit(action) { web.triggerWebAction(WebEngineView[action]) }

    onLoadingChanged: {
        var status = "started"
        if (loadRequest.status === WebEngineView.LoadSucceededStatus) status = "succeeded"
        else if (loadRequest.status === WebEngineView.LoadFailedStatus) status = "failed"
        else if (loadRequest.status === WebEngineView.LoadStoppedStatus) status = "stopped"
        host.loadingChanged(loadRequest.url.toString(), status, loadRequest.errorCode,
                            loadRequest.errorDomain === WebEngineView.HttpErrorDomain, loadRequest.errorString)
    }

    onNewViewRequested: {
        var view = host.popup(request.requestedUrl.toString(), request.userInitiated)
        if (view)
            request.openIn(view)
    }

    onContextMenuRequested: {
        var flags = 0
        if (request.linkUrl.toString() !== "") flags |= 4
        if (request.mediaType !== ContextMenuRequest.MediaTypeNone) flags |= 8
        if (request.selectedText !== "") flags |= 16
        if (request.isContentEditable) flags |= 32
        if (flags === 0) flags = 1
        request.accepted = host.contextMenu(flags)
    }
}
