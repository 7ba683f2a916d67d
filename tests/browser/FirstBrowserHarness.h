#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <QtWebEngine/qtwebengineglobal.h>
#include <QSignalSpy>
#include <QWindow>

#include "KVRConfig.h"
#include "QCefApp.h"
#include "QCefClient.h"
#include "QCefContext.h"
#include "QCefView.h"

namespace kvr::test {
// The test main makes the application object before any test runs; the engine must be set up
// before that, as the client's start-up does.
[[maybe_unused]] static const bool g_engineFirst = [] {
  QtWebEngine::initialize();
  return true;
}();

// The first browser on the configured main page in a plain shell window, opened as start-up
// opens it, with the page's messages recorded.
struct FirstBrowserHarness {
  void open() {
    char arg0[] = "kelvorin";
    char* argv[] = {arg0, nullptr};
    int argc = 1;
    ASSERT_EQ(context.initCef(argc, argv), -1);
    if (pageLoadTimeoutMs > 0) context.app()->setPageLoadTimeout(pageLoadTimeoutMs);
    shell.setGeometry(100, 100, 900, 700);
    shell.show();
    client =
        context.app()->addBrowser(nullptr, "QCefView", false, KVRConfig::getInstance()->getMainUrl(), 800, 600, 0, 0);
    ASSERT_TRUE(client);
    view.init(client, &shell, &context);
    messages = std::make_unique<QSignalSpy>(&view, &QCefView::sgWebMsgReceived);
  }

  int pageLoadTimeoutMs = 0;  // 0: the client's own
  QCefContext context;
  QWindow shell;
  QCefView view;
  CefRefPtr<QCefClient> client;
  std::unique_ptr<QSignalSpy> messages;
};
}  // namespace kvr::test
