/*
 * Lets browsers, frames and handlers be shared between the host and the layer with no single
 * agreed owner. A class takes its count from IMPLEMENT_REFCOUNTING, each CefRefPtr that holds the
 * object adds one to it, and the Release that brings the count back to zero deletes the object.
 * Text passes between std::string, QString and UTF-16 through CefString as converted copies, so no
 * buffer is shared.
 */
#pragma once

// Reference counting, strings and the counted pointer of the browser-framework layer. The
// shapes follow what the browser code calls; the engine underneath is QtWebEngine.
#include <atomic>
#include <string>
#include <utility>

#include <QString>

// Interfaces inherit this virtually, so a class that implements two of them still has one base and
// one set of overrides. The protected destructor stops a plain delete through this type.
class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  virtual ~CefBaseRefCounted() = default;
};

class CefRefCount {
 public:
  void AddRef() const { m_count.fetch_add(1, std::memory_order_relaxed); }
  // fetch_sub returns the value before the subtraction, so the holder that takes 1 to 0 gets true
  // and must delete. The acquire-release order makes other threads' earlier writes visible before
  // that delete.
  bool Release() const { return m_count.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return m_count.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const { return m_count.load(std::memory_order_acquire) >= 1; }

 private:
  mutable std::atomic<int> m_count{0};
};

// Placed in the most-derived class: one count for all the interfaces it implements.
#define IMPLEMENT_REFCOUNTING(ClassName)                                           \
 public:                                                                           \
  void AddRef() const override { ref_count_.AddRef(); }                            \
  bool Release() const override {                                                  \
    if (ref_count_.Release()) {                                                    \
      delete static_cast<const ClassName*>(this);                                  \
      return true;                                                                 \
    }                                                                              \
    return false;                                                                  \
  }                                                                                \
  bool HasOneRef() const override { return ref_count_.HasOneRef(); }               \
  bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); } \
                                                                                   \
 private:                                                                          \
  CefRefCount ref_count_

template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  // The count lives in the object and starts at 0, so a fresh object is first owned here. Wrapping
  // the same raw pointer again adds to that same count.
  CefRefPtr(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  CefRefPtr(const CefRefPtr& o) : CefRefPtr(o.m_p) {}
  template <class U>
  CefRefPtr(const CefRefPtr<U>& o) : CefRefPtr(o.get()) {}
  CefRefPtr(CefRefPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  ~CefRefPtr() {
    if (m_p) m_p->Release();
  }
  // Taken by value: after the swap the old object sits in o and is released when o dies, with the
  // new one already held, so self-assignment works.
  CefRefPtr& operator=(CefRefPtr o) noexcept {
    std::swap(m_p, o.m_p);
    return *this;
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  bool operator==(const CefRefPtr& o) const { return m_p == o.m_p; }
  bool operator!=(const CefRefPtr& o) const { return m_p != o.m_p; }

 private:
  T* m_p = nullptr;
};

// The framework's string: UTF-16 inside, converted at the edges.
class CefString {
 public:
  CefString() = default;
  CefString(const std::string& utf8) : m_text(QString::fromStdString(utf8).toStdU16String()) {}
  CefString(const char* utf8) : CefString(std::string(utf8 ? utf8 : "")) {}
  CefString(const std::u16string& utf16) : m_text(utf16) {}
  std::string ToString() const { return QString::fromStdU16String(m_text).toStdString(); }
  std::u16string ToString16() const { return m_text; }
  bool empty() const { return m_text.empty(); }
  bool operator==(const CefString& o) const { return m_text == o.m_text; }

 private:
  std::u16string m_text;
};

inline QString toQString(const CefString& s) { return QString::fromStdU16String(s.ToString16()); }
inline CefString toCefString(const QString& s) { return CefString(s.toStdU16String()); }
