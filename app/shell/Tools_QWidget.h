#pragma once

#include <QObject>

// Zoom factor for the widget dialogs.
class Tools_QWidget : public QObject {
  Q_OBJECT
 public:
  static Tools_QWidget* getInstance() {
    static Tools_QWidget instance;
    return &instance;
  }

  double getZoomFactor(int screen);

 private:
  Tools_QWidget() = default;
};
