/*
 * Fetches cover pictures from the metadata site. DownloadCover builds the title page address from
 * a numeric id, FindPosterUrl cuts the poster's image address out of that HTML, and SavePoster
 * downloads the image into imagesDir as "<id>.jpg". SearchImdbId runs the site's search for a
 * title, and FindFirstTitleId takes the id from the first "/tt…/" in the results. Every fetch goes
 * through BoundedGet, which uses a fresh client per request and a size cap, and ids are checked
 * with IsImdbId before they reach an address or a file name.
 */
#include "covers/CoverPictures.h"

#include "core/Endpoints.h"
#include "core/Errors.h"
#include "core/Utils.h"
#include "net/THttpCli.h"

#include <QBuffer>
#include <QSaveFile>

namespace {

const QString PosterAnchor = QStringLiteral("<a name=\"poster\"");
const QString SourceMarker = QStringLiteral("src=\"");
const QString TitleMarker = QStringLiteral("/tt");

// A synchronous GET of `url` into `into` on a fresh client; a body larger than `limit` ends the
// request with an error.
void BoundedGet(const QString& url, QIODevice& into, qint64 limit) {
    THttpCli http;
    http.URL = url;
    BoundedRequest(http, into, limit);
}

// The whole body is buffered, up to MaxPageSize, and only then turned into text.
QString GetPage(const QString& url) {
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    BoundedGet(url, body, MaxPageSize);
    return StreamToText(body.data());
}

} // namespace

// Only ASCII digits qualify, from 1 to MaxImdbIdLength of them, so "0111161" passes while
// "tt0111161" or an empty id fails.
bool IsImdbId(const QString& id) {
    if (id.isEmpty() || id.size() > MaxImdbIdLength)
        return false;
    for (const QChar c : id) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The parts are joined without adding a separator, so imagesDir must already end with one.
QString CoverFileName(const QString& imagesDir, const QString& id) {
    return imagesDir + id + QStringLiteral(".jpg");
}

QString DownloadCover(const QString& id, const QString& imagesDir) {
    // This check comes before any request. The message shows at most MaxImdbIdLength characters of
    // the rejected id.
    if (!IsImdbId(id))
        throw Exception(QStringLiteral("Not an IMDb id: %1").arg(id.left(MaxImdbIdLength)));
    const QString page =
        GetPage(MetadataUrl() + QStringLiteral("/title/tt") + id + QLatin1Char('/'));
    const QString address = FindPosterUrl(page);
    // An empty address means the page had no poster, so nothing is saved and the caller gets the
    // empty result.
    if (!address.isEmpty())
        SavePoster(address, imagesDir, id);
    return address;
}

QString FindPosterUrl(const QString& html) {
    const qsizetype anchor = html.indexOf(PosterAnchor);
    if (anchor < 0)
        return {};
    const qsizetype source = html.indexOf(SourceMarker, anchor);
    if (source < 0)
        return {};
    const qsizetype start = source + SourceMarker.size();
    const qsizetype quote = html.indexOf(QLatin1Char('"'), start);
    if (quote < 0)
        return {};
    return html.mid(start, quote - start);
}

void SavePoster(const QString& address, const QString& imagesDir, const QString& id) {
    if (!IsImdbId(id))
        throw Exception(QStringLiteral("Not an IMDb id: %1").arg(id.left(MaxImdbIdLength)));
    // QSaveFile only replaces the cover on commit. A download that throws or exceeds MaxPosterSize
    // leaves any earlier file in place.
    QSaveFile cover(CoverFileName(imagesDir, id));
    if (!cover.open(QIODevice::WriteOnly))
        throw Exception(
            QStringLiteral("Cannot create %1: %2").arg(cover.fileName(), cover.errorString()));
    BoundedGet(address, cover, MaxPosterSize);
    if (!cover.commit())
        throw Exception(
            QStringLiteral("Cannot write %1: %2").arg(cover.fileName(), cover.errorString()));
}

QString SearchImdbId(const QString& title) {
    QString words = title;
    // Only spaces are changed, each one to '+'.
    words.replace(QLatin1Char(' '), QLatin1Char('+'));
    return FindFirstTitleId(GetPage(MetadataUrl() + QStringLiteral("/find?q=") + words +
                                    QStringLiteral(";mx=20;tt=on")));
}

QString FindFirstTitleId(const QString& html) {
    const qsizetype marker = html.indexOf(TitleMarker);
    if (marker < 0)
        return {};
    // In `href="/title/tt0111161/"` the text between "/tt" and the next slash, "0111161", is
    // returned.
    const qsizetype start = marker + TitleMarker.size();
    const qsizetype slash = html.indexOf(QLatin1Char('/'), start);
    if (slash < 0)
        return {};
    return html.mid(start, slash - start);
}
