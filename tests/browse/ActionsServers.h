#pragma once

#include "BrowseFixture.h"
#include "RecordingProxy.h"
#include "server/filehost/FileHostProcess.h"

#include <QString>
#include <QStringList>
#include <memory>

// Everything a playback from the catalogue needs, real and on 127.0.0.1: a short video made by
// ffmpeg, stored at the real file host (as it is, or packed into RAR volumes by tavilon-pack)
// with an account for it; the catalogue with that one video and the metadata site with its
// title (TBrowseServers). The client reaches the file host through `loginProxy`
// (TAVILON_FILEHOST_URL), which counts the logins and can hold one back.
class TActionsServers {
public:
    static inline const QString UserName = QStringLiteral("ann");
    static inline const QString Password = QStringLiteral("pw");
    static inline const QString VideoTitle = QStringLiteral("Harbour Lights");
    static inline const QString ImdbId = QStringLiteral("9200001");
    // Long enough to pass the player's ready size (TDownloader::VideoReadySize).
    static constexpr int VideoSeconds = 20;

    // `volumeSize` empty: the video is stored as one file; otherwise packed into volumes of
    // that size ("200K").
    explicit TActionsServers(const QString& volumeSize = {});
    ~TActionsServers();

    bool Started() const { return problem_.isEmpty() && browse_ && browse_->Started(); }
    QString Problem() const { return browse_ ? problem_ + browse_->Problem() : problem_; }

    // Writes the account into the settings store, where the main window reads it at start.
    void StoreAccount(const QString& name, const QString& password);
    // The login forms the file host was sent.
    int LoginPosts() const;
    // The getvideos calls the catalogue saw, in order.
    std::vector<TBrowseServers::TPageRequest> PageRequests() const {
        return browse_->PageRequests();
    }
    // The video's file-host links, as the catalogue holds them.
    const QStringList& Links() const { return links_; }

    TRecordingProxy loginProxy;
    TRecordingProxy* metadataProxy = nullptr;

private:
    std::unique_ptr<testenv::TFileHostProcess> fileHost_;
    std::unique_ptr<TBrowseServers> browse_;
    QStringList links_;
    QString problem_;
};
