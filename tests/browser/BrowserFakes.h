/*
 * Stands in for the engine's browser and main frame, so that client code can be driven without
 * loading anything. Identity and address come from the constructors, while loads, scripts and
 * editing commands are appended to lists in the frame for a test to read. The browser is its own
 * host and hands out the same frame as main and as focused frame, so whichever way the client
 * reaches a frame, the calls end in one record.
 */
#pragma once

// A browser and frame that record what the client asks of them.
#include <QString>
#include <QStringList>

#include "CefBrowser.h"

class FakeFrame : public CefFrame {
 public:
  FakeFrame(const QString& url, bool main) : url(url), main(main) {}
  bool IsValid() override { return true; }
  bool IsMain() override { return main; }
  CefString GetURL() override { return toCefString(url); }
  void LoadURL(const CefString& u) override { loads << toQString(u); }
  void ExecuteJavaScript(const CefString& code, const CefString&, int) override { scripts << toQString(code); }
  // Only the message's name is kept, and it goes into the same list as executed scripts, so both
  // ways of reaching the page show up in one sequence.
  void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage> m) override { scripts << toQString(m->GetName()); }
  void SelectAll() override { edits << "SelectAll"; }
  void Undo() override { edits << "Undo"; }
  void Cut() override { edits << "Cut"; }
  void Copy() override { edits << "Copy"; }
  void Paste() override { edits << "Paste"; }

  QString url;
  bool main;
  QStringList loads, scripts, edits;
  IMPLEMENT_REFCOUNTING(FakeFrame);
};

class FakeBrowser : public CefBrowser, public CefBrowserHost {
 public:
  FakeBrowser(int id, const QString& url) : id(id), frame(new FakeFrame(url, true)) {}
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  CefRefPtr<CefFrame> GetMainFrame() override { return frame.get(); }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return frame.get(); }
  int GetIdentifier() override { return id; }
  // Compares ids and not objects, so two fakes with the same id count as one browser.
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id; }
  bool IsValid() override { return !closed; }
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  CefWindowHandle GetWindowHandle() override { return nullptr; }
  // Ignores the force flag and closes at once; from then on IsValid() returns false.
  void CloseBrowser(bool) override { closed = true; }

  int id;
  bool closed = false;
  CefRefPtr<FakeFrame> frame;
  IMPLEMENT_REFCOUNTING(FakeBrowser);
};
