#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

class TDoneRanges;

// The file work the volume downloader and the side transfers share: the names the host gives,
// where a volume comes from, and what an earlier transfer left of a volume.

// The document name of the file host's download page, which relocates to the file.
inline const QString DownloadPageName = QStringLiteral("mgr_dl.php");

// A document name from the network is used as a file name only when it is a plain name.
bool IsPlainDocumentName(const QString& name);
// `name` in `directory` (which may or may not end with "/").
QString JoinPath(const QString& directory, const QString& name);
// Where a volume comes from, as its record notes it: the file id of its download URL (the rest
// of the URL changes with the login), or the whole URL when it has none. Another set's volume of
// the same name and length is then not taken for this one.
QString SourceOfLink(const QString& url);
// The file an earlier transfer left of the volume named `target`: under its real name, its
// temporary name or moved aside, the first found; the others are removed. A symbolic link at one
// of these names is removed (the link, not what it points to) and never written through.
QString TakeEarlierCopy(const QString& target);
// Loads into `ranges` the record beside `target` of the earlier file at `path`, for volume
// `volume` of `length` bytes from `source`. True when the record holds and fits the file (its
// ranges lie inside the file, which is no larger than `length`); otherwise false, with the
// volume's ranges empty.
bool LoadEarlierRecord(TDoneRanges& ranges, std::size_t volume, const QString& path,
                       const QString& target, int64_t length, const QString& source);
