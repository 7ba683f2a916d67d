import QtQuick 2.15

// Stands for the native microphone badge: keeps the last level as the native item does.
Item {
    property int position: 0
    function updateUI(level) { position = Math.trunc(level) }
}
