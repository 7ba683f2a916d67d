// Page side of the client bridge: numbers requests, keeps their callbacks and receives the
// client's answers. window.callQML, window.openWeb and window.forwardMQTT come from the client.
(function () {
    "use strict";

    var msgId = {
        value: 0,
        get: function () {
            this.value += 1;
            return this.value;
        }
    };

    // One pending entry per request text: a newer request with the same text replaces it.
    // Only requests with a callback are kept, so requests nobody waits for leave nothing behind.
    var callbackList = {
        entries: Object.create(null),
        add: function (request, id, onSuccess, onFailure) {
            if (typeof onSuccess !== "function" && typeof onFailure !== "function") {
                delete this.entries[request];
                return;
            }
            this.entries[request] = { id: id, onSuccess: onSuccess, onFailure: onFailure };
        },
        count: function () {
            return Object.keys(this.entries).length;
        },
        execEvent: function (msg) {
            if (typeof msg === "string") {
                try {
                    msg = JSON.parse(msg);
                } catch (e) {
                    return;
                }
            }
            if (!msg || typeof msg !== "object") {
                return;
            }
            var key = String(msg.request);
            var entry = this.entries[key];
            if (!entry) {
                return;
            }
            delete this.entries[key];
            if (msg.status === "success") {
                if (typeof entry.onSuccess === "function") {
                    entry.onSuccess(msg.successMsg);
                }
            } else if (typeof entry.onFailure === "function") {
                entry.onFailure(msg.failureVal, msg.failureMsg);
            }
        }
    };

    window.qtQuery = function (msg) {
        msg.id = msgId.get();
        callbackList.add(String(msg.request), msg.id, msg.onSuccess, msg.onFailure);
        window.callQML(String(msg.id), String(msg.request));
    };

    // How many requests wait for an answer (diagnostics).
    window.qtQueryPending = function () {
        return callbackList.count();
    };

    window.qtQueryCallback = function (message) {
        callbackList.execEvent(message);
    };

    window.mqttQuery = function (msg) {
        window.forwardMQTT(msg);
    };

    // Pages that open windows reach the client's "openWeb" message.
    window.open = function (url, name) {
        window.openWeb(url, name);
        return null;
    };
})();
