// Isolated world (after qwebchannel.js): carries the page's texts to the host, in order;
// texts posted before the channel is up wait in the queue.
(function () {
    'use strict';
    var queue = [];
    var host = null;
    var flush = function () {
        while (host && queue.length) {
            var m = queue.shift();
            host.inbox = m;
        }
    };
    document.addEventListener('webview-post', function (e) {
        if (typeof e.detail !== 'string') return;
        queue.push([e.detail, location.href, window.top === window]);
        flush();
    });
    var tries = 0;
    var connect = function () {
        if (typeof qt === 'undefined' || !qt.webChannelTransport) {
            if (++tries < 2000) setTimeout(connect, 5);
            return;
        }
        new QWebChannel(qt.webChannelTransport, function (channel) {
            host = channel.objects.webviewHost;
            flush();
        });
    };
    connect();
})();
