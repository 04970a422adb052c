#pragma once

#include "BrowseFixture.h"
#include "support/WhenModal.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <memory>

class QWebEngineView;
class TfrmMovieInfo;

namespace moviepages {

// The metadata site and catalogue of the movie pages' tests:
//   site: tt9100001 "Iron Meadow", tt9100002 "Glass River", tt9100003 "Copper Hill", each with
//         a year, a plot and a poster;
//   catalogue: "Glass River" (9100002), password "secret", two links.
constexpr int GlassRiverLinks = 2;
std::unique_ptr<TBrowseServers> StartServers();
QStringList GlassRiverLinkLines();

// Longest wait for a page, a window or a request.
constexpr int WaitMs = 20000;

// The result of `script` run in the page `view` shows, waited for; an invalid value when the
// page did not answer in time.
QVariant Evaluate(QWebEngineView* view, const QString& script);

// Waits until the page shown has loaded and its address satisfies `wanted`; false on time-out.
bool WaitForPage(QWebEngineView* view, const std::function<bool(const QString&)>& wanted);
// The same for an address that ends with `suffix`.
bool WaitForPageEndingWith(QWebEngineView* view, const QString& suffix);

// Clicks with the mouse, as a user does, the first link of the page whose address (resolved)
// matches `pattern` (a JavaScript regular expression) and waits for the page it leads to.
// Returns that address, or empty text when the page has no such link or the page did not load.
QString ClickLink(QWebEngineView* view, const QString& pattern);

template <typename T> using TWhenModal = testenv::TWhenModal<T>;

} // namespace moviepages
