/*
 * Assembles the servers that one catalogue playback needs. The constructor makes a short test
 * video, optionally packs it into RAR volumes, starts the file host with an account and the files,
 * routes the client to it through `loginProxy`, then starts the catalogue and metadata servers
 * with the resulting links. Each step that fails writes `problem_` and returns early. In that case
 * `browse_` stays null and `Started()` reports false. `LoginPosts` reads the requests the proxy
 * recorded, and `StoreAccount` writes credentials where the client reads them at start.
 */
#include "ActionsServers.h"

#include "platform/OptionDefaults.h"
#include "platform/OptionsManager.h"
#include "player/TestVideo.h"
#include "support/TestEnvironment.h"

#include <QProcess>

namespace {

const testenv::TTestVideo kVideo{"mkv", ".mkv", "libx264", "aac", true, "-cluster_time_limit 1000"};

// Packs `source` into volumes of `volumeSize` with tavilon-pack; the volume paths in order, or
// nothing when it failed.
QStringList Pack(const QString& source, const QString& volumeSize, QString& problem) {
    // Each call packs into a fresh temporary folder, so volumes from earlier packs never mix into
    // this list.
    const QString out = testenv::MakeTempDir(QStringLiteral("packed"));
    QProcess pack;
    pack.start(testenv::BinDir() + QStringLiteral("/tavilon-pack"),
               {QStringLiteral("--volume-size"), volumeSize, source, out});
    // A timeout and a non-zero exit are both failures; tavilon-pack's stderr is kept so that
    // `Problem()` can explain the failure.
    if (!pack.waitForFinished(60000) || pack.exitCode() != 0) {
        problem = QStringLiteral("tavilon-pack failed: ") +
                  QString::fromUtf8(pack.readAllStandardError());
        return {};
    }
    // tavilon-pack prints one path per line; dropping empty parts means a trailing newline adds no
    // entry. A successful run that printed nothing gives an empty list, which the constructor
    // treats as a failure.
    return QString::fromUtf8(pack.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TActionsServers::TActionsServers(const QString& volumeSize) {
    const QString video = testenv::MakeTempDir(QStringLiteral("actions")) +
                          QStringLiteral("/Harbour.Lights.DVDRip") + kVideo.extension;
    // The returned text is an error description; empty means the video was made.
    problem_ = testenv::MakeTestVideo(kVideo, video, VideoSeconds);
    if (!problem_.isEmpty())
        return;
    QStringList files{video};
    if (!volumeSize.isEmpty()) {
        // A failed pack sets `problem_`. A pack that succeeded but printed nothing also returns
        // here, and because `browse_` stays null, `Started()` is still false.
        files = Pack(video, volumeSize, problem_);
        if (files.isEmpty())
            return;
    }
    fileHost_ = std::make_unique<testenv::TFileHostProcess>();
    if (!fileHost_->Running()) {
        problem_ = QStringLiteral("the file host did not start");
        return;
    }
    // The account is created before the files are added, and `links_` holds what the file host
    // returned for them, in the order of `files`.
    fileHost_->AddUser(UserName, Password);
    links_ = fileHost_->Add(files);
    loginProxy.SetTarget(fileHost_->Url().toStdString());
    // The client is sent to the proxy rather than to the file host itself, so every login it makes
    // is recorded and can be delayed.
    qputenv("TAVILON_FILEHOST_URL", loginProxy.Url().c_str());

    browse_ = std::make_unique<TBrowseServers>(
        std::vector<TBrowseServers::TSiteTitle>{
            {ImdbId, VideoTitle, true, QStringLiteral("2024"), QStringLiteral("A quiet port.")}},
        std::vector<TBrowseServers::TCatalogueVideo>{{VideoTitle, ImdbId, links_, QString()}});
    // This pointer is borrowed from `browse_` and stays valid only while `browse_` exists.
    metadataProxy = browse_->metadataProxy.get();
}

TActionsServers::~TActionsServers() {
    // The browse servers are stopped before the variable is removed. `fileHost_` and `loginProxy`
    // are destroyed afterwards, with the members.
    browse_.reset();
    qunsetenv("TAVILON_FILEHOST_URL");
}

void TActionsServers::StoreAccount(const QString& name, const QString& password) {
    TOptionsManager writer;
    // The defaults are registered and the store is loaded before the two fields are changed, so
    // the save starts from the current settings rather than from an empty manager.
    RegisterOptionDefaults(writer);
    writer.LoadAll();
    writer.FindSection(LoginSection)->SetString(QStringLiteral("Username"), name);
    writer.FindSection(LoginSection)->SetString(QStringLiteral("Password"), password);
    writer.SaveAll();
}

int TActionsServers::LoginPosts() const {
    int posts = 0;
    for (const TRecordingProxy::TRequest& request : loginProxy.Requests())
        posts += request.method == "POST" && request.target == "/";
    return posts;
}
