#pragma once

#include <QString>
#include <QStringList>

// Address rules of the page bridge.
namespace PageAddress {
// The form two addresses are compared in: host lower-cased, default port and fragment dropped,
// an empty path read as "/", dot segments resolved.
QString normalized(const QString& url);

// "scheme://host:port" of an http(s) address; empty for anything else.
QString origin(const QString& url);

// The addresses whose pages may talk to the client: the configured main page in all four
// address variants (or the debug / accelerated page when those are switched on).
QStringList trustedPageAddresses();

// True for a page of a trusted origin, or the local error page itself. Asked for every page
// message: the answer is kept until the settings store changes, so a changed setting counts
// from the next message on.
bool isTrustedPage(const QString& url);
}  // namespace PageAddress
