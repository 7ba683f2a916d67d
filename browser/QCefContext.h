#pragma once

#include "CefBase.h"

class QCefApp;

// Brings the browser framework up before the application object exists and keeps its
// application object for the life of the process.
class QCefContext {
 public:
  QCefContext();
  ~QCefContext();

  // -1: initialised; 1: the framework is missing or could not be initialised.
  int initCef(int& argc, char** argv);

  QCefApp* app() const;

 private:
  CefRefPtr<QCefApp> m_app;
};
