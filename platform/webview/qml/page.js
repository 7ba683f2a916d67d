// Main world: the functions the page calls. Each posts one JSON text to the isolated bridge.
(function () {
    'use strict';
    var post = function (message) {
        document.dispatchEvent(new CustomEvent('webview-post', { detail: JSON.stringify(message) }));
    };
    window.callQML = function (id, request) { post({ msgName: 'callQML', id: id, request: request }); };
    window.openWeb = function (url, name) { post({ msgName: 'openWeb', url: url }); };
    // No client counterpart.
    window.forwardMQTT = function (msg) {};
})();
