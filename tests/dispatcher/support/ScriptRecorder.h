#pragma once

#include <QObject>
#include <QStringList>

// Stands for the browser owner: keeps every script text sent to the page.
class ScriptRecorder : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE void sendToWeb(QString msg) { sent << msg; }
  QStringList sent;
};
