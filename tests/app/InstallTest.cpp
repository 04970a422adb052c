// cmake --install into a temporary prefix: the layout, every program's --help and --version, and
// the installed programs run by an unprivileged user (runuser -u nobody) who cannot write in the
// prefix: tavilon-fetch plays a video with encrypted headers through the installed extractor
// and library, the progress file in the user's runtime folder; the client shows its covers from
// the user's cache folder. Nothing is written into the prefix.

#include "server/filehost/FileHostProcess.h"
#include "support/ServerProcess.h"
#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Limits for the install, for each program run and for the first cover to appear.
constexpr int kInstallTimeoutMs = 120000;
constexpr int kRunTimeoutMs = 120000;
constexpr int kCoverTimeoutMs = 30000;

struct TRun {
    // The exit code stays -1 when the process did not start, timed out or crashed.
    int exitCode = -1;
    QString out;
    QString err;
};

TRun RunProgram(const QString& program, const QStringList& arguments,
                int timeoutMs = kRunTimeoutMs) {
    QProcess process;
    process.start(program, arguments);
    TRun run;
    // On a failed start or a timeout, the process is killed and waited for, and the run is
    // returned with exit code -1 and empty output.
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // Output is read only after the process has finished, and only a normal exit keeps its exit
    // code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Every file below `root` with its size and modification time, one a line.
QStringList Listing(const QString& root) {
    // Hidden and system entries are included, and a directory is listed with size 0, so any new
    // file, changed size or touched modification time changes the listing.
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        lines << QStringLiteral("%1 %2 %3")
                     .arg(info.filePath())
                     .arg(info.isDir() ? 0 : info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch());
    }
    // Sorting makes the comparison independent of the order in which entries are iterated.
    lines.sort();
    return lines;
}

QByteArray Pattern(int size) {
    // The bytes depend on their index, so the comparison after extraction notices a misplaced
    // block, not only missing bytes.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return bytes;
}

class Installed : public testing::Test {
protected:
    // One install for all tests of the file: a prefix anybody may read, nobody but root write.
    static void SetUpTestSuite() {
        // The prefix lies under a temporary directory that is deleted in TearDownTestSuite.
        root_ = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/tavilon-install-XXXXXX"));
        // The permissions come to rwxr-xr-x: only the owner may write, and everyone else may read
        // and enter.
        QFile::setPermissions(root_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                 QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                 QFileDevice::ExeGroup);
        // The build directory is the parent of the binaries' directory.
        const QString build = QFileInfo(testenv::BinDir()).absolutePath();
        // A failed install is not asserted here; it is kept in install_ so that each test's SetUp
        // fails with the install's error output.
        install_ =
            RunProgram(QStringLiteral(TAVILON_CMAKE_COMMAND),
                       {QStringLiteral("--install"), build, QStringLiteral("--prefix"), Prefix()},
                       kInstallTimeoutMs);
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    // Every test of the suite stops here when the single install failed.
    void SetUp() override { ASSERT_EQ(install_.exitCode, 0) << install_.err.toStdString(); }

    static QString Prefix() { return root_->path() + QStringLiteral("/prefix"); }

    static inline QTemporaryDir* root_ = nullptr;
    static inline TRun install_;
};

TEST_F(Installed, LaysOutTheProgramsAndWhatTheClientFindsBesideItself) {
    for (const char* path :
         {"bin/tavilon", "bin/tavilon-catalogue", "bin/tavilon-filehost", "bin/tavilon-metadata",
          "bin/tavilon-pack", "bin/tavilon-fetch", "lib/tavilon/libunrar.so",
          "lib/tavilon/unrar/unrar", "lib/tavilon/images/noimage.png",
          "share/applications/tavilon.desktop", "share/icons/hicolor/scalable/apps/tavilon.svg"})
        EXPECT_TRUE(QFileInfo::exists(Prefix() + QLatin1Char('/') + QLatin1String(path))) << path;
    QFile desktop(Prefix() + QStringLiteral("/share/applications/tavilon.desktop"));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(desktop.readAll());
    // The surrounding newlines require Exec and Icon to be whole lines; "Exec=tavilon %F" would
    // not match.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=tavilon\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nIcon=tavilon\n")));
}

// Run from the prefix, with no display: each program answers and exits 0.
TEST_F(Installed, EveryProgramAnswersHelpAndVersion) {
    // Each program's help text must contain its name, and its version output must be exactly the
    // name, a space and the version.
    const struct {
        const char* path;
        const char* name;
    } programs[] = {{"bin/tavilon", "tavilon"},
                    {"bin/tavilon-catalogue", "tavilon-catalogue"},
                    {"bin/tavilon-filehost", "tavilon-filehost"},
                    {"bin/tavilon-metadata", "tavilon-metadata"},
                    {"bin/tavilon-pack", "tavilon-pack"},
                    {"bin/tavilon-fetch", "tavilon-fetch"},
                    {"lib/tavilon/unrar/unrar", "unrar"}};
    for (const auto& p : programs) {
        SCOPED_TRACE(p.path);
        const QString program = Prefix() + QLatin1Char('/') + QLatin1String(p.path);
        const TRun help = RunProgram(program, {QStringLiteral("--help")});
        EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
        EXPECT_TRUE(help.out.contains(QLatin1String(p.name))) << help.out.toStdString();
        const TRun version = RunProgram(program, {QStringLiteral("--version")});
        EXPECT_EQ(version.exitCode, 0) << version.err.toStdString();
        // The version output is trimmed, so a trailing newline does not matter.
        EXPECT_EQ(version.out.trimmed(),
                  QLatin1String(p.name) + QStringLiteral(" " TAVILON_VERSION));
    }
}

// The installed programs as an ordinary user: a private home and runtime folder owned by
// "nobody", who cannot write in the prefix.
class InstalledAsNobody : public Installed {
protected:
    void SetUp() override {
        Installed::SetUp();
        // runuser needs root, so without it these tests are skipped rather than failed.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run programs as nobody";
        const passwd* user = ::getpwnam("nobody");
        ASSERT_NE(user, nullptr);
        // The counter gives each test its own home under the temporary root: home1, home2, and so
        // on.
        home_ = root_->path() + QStringLiteral("/home%1").arg(++users_);
        runtime_ = home_ + QStringLiteral("/run");
        ASSERT_TRUE(QDir().mkpath(runtime_));
        // The runtime folder is readable only by its owner, and both folders are then handed to
        // nobody.
        QFile::setPermissions(runtime_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner);
        for (const QString& folder : {home_, runtime_})
            ASSERT_EQ(::chown(folder.toLocal8Bit().constData(), user->pw_uid, user->pw_gid), 0);
        // The listing is taken last, after all setup that could fail, for TearDown to compare
        // against.
        before_ = Listing(Prefix());
    }
    void TearDown() override {
        // The listing is empty when SetUp skipped or failed before taking it, and then nothing is
        // compared.
        if (!before_.isEmpty()) {
            EXPECT_EQ(Listing(Prefix()), before_) << "the installed files changed";
        }
    }

    // `program` of the prefix as nobody, with only the given environment beside the home's.
    QProcess* Start(QProcess& process, const QString& program, const QStringList& arguments,
                    const QStringList& environment) {
        // env -i clears the environment, so only PATH, HOME, XDG_RUNTIME_DIR and the variables
        // passed here reach the program.
        QStringList command{QStringLiteral("-u"),
                            QStringLiteral("nobody"),
                            QStringLiteral("--"),
                            QStringLiteral("env"),
                            QStringLiteral("-i"),
                            QStringLiteral("PATH=/usr/bin:/bin"),
                            QStringLiteral("HOME=") + home_,
                            QStringLiteral("XDG_RUNTIME_DIR=") + runtime_};
        command += environment;
        // The sanitizer build's settings reach its programs.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (qEnvironmentVariableIsSet(name))
                command << QLatin1String(name) + u'=' + qEnvironmentVariable(name);
        // The program path is relative to the prefix, such as "/bin/tavilon-fetch".
        command << Prefix() + program;
        command += arguments;
        process.start(QStringLiteral("runuser"), command);
        // The same process object is returned, for use in the caller's expressions.
        return &process;
    }

    QString home_;
    QString runtime_;
    QStringList before_;
    static inline int users_ = 0;
};

TEST_F(InstalledAsNobody,
       FetchPlaysThroughTheInstalledExtractorWithTheProgressFileInTheRuntimeFolder) {
    // The file host runs with one account, which the fetch tool logs in with.
    testenv::TFileHostProcess host;
    ASSERT_TRUE(host.Running());
    host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
    const QString work = testenv::MakeTempDir(QStringLiteral("install-video"));
    // 2,500,000 bytes, packed below with a volume size of 1M; the assertion after packing expects
    // exactly three volumes.
    const QByteArray video = Pattern(2500000);
    {
        QFile file(work + QStringLiteral("/movie.avi"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(video);
    }
    // RAR 4 with encrypted headers: the password comes from the "password:" line alone.
    QDir().mkpath(work + QStringLiteral("/packed"));
    const TRun pack =
        RunProgram(testenv::BinDir() + QStringLiteral("/tavilon-pack"),
                   {QStringLiteral("--format"), QStringLiteral("4"), QStringLiteral("--password"),
                    QStringLiteral("k"), QStringLiteral("--encrypt-headers"),
                    QStringLiteral("--volume-size"), QStringLiteral("1M"),
                    work + QStringLiteral("/movie.avi"), work + QStringLiteral("/packed")});
    ASSERT_EQ(pack.exitCode, 0) << pack.err.toStdString();
    // The packer prints one volume path per line; the host serves those volumes and returns their
    // links in volume order.
    const QStringList links = host.Add(pack.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    ASSERT_EQ(links.size(), 3);

    QProcess fetch;
    // No LINE arguments are given, so the fetch tool reads its lines from standard input.
    Start(fetch, QStringLiteral("/bin/tavilon-fetch"),
          {QStringLiteral("--user"), QStringLiteral("ann"), QStringLiteral("--password"),
           QStringLiteral("pw"), QStringLiteral("--compressed"), home_ + QStringLiteral("/c"),
           QStringLiteral("--uncompressed"), home_ + QStringLiteral("/u")},
          {QStringLiteral("TAVILON_FILEHOST_URL=") + host.Url()});
    ASSERT_TRUE(fetch.waitForStarted());
    // The links come one per line, followed by the password line; closing the write channel gives
    // the end of file that ends the tool's reading.
    fetch.write((links.join(QLatin1Char('\n')) + QStringLiteral("\npassword:k\n")).toUtf8());
    fetch.closeWriteChannel();
    ASSERT_TRUE(fetch.waitForFinished(kRunTimeoutMs));
    const QString out = QString::fromUtf8(fetch.readAllStandardOutput());
    // On failure the tool's standard error and standard output are printed with the assertion.
    ASSERT_EQ(fetch.exitCode(), 0)
        << fetch.readAllStandardError().toStdString() << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("done "))) << out.toStdString();
    QFile extracted(home_ + QStringLiteral("/u/movie.avi"));
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
    // The extracted video must match the generated bytes exactly.
    EXPECT_TRUE(extracted.readAll() == video);
    // The extractor's progress file must be in the user's runtime folder, because the prefix
    // cannot be written by this user.
    EXPECT_TRUE(QFileInfo::exists(runtime_ + QStringLiteral("/tavilon/unrar.txt")));
}

TEST_F(InstalledAsNobody, ClientKeepsItsCoversInTheUsersCacheFolder) {
    const QString work = testenv::MakeTempDir(QStringLiteral("install-client"));
    const QString records = work + QStringLiteral("/records.txt");
    {
        QFile file(records);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("title:The Glass Orchard\nimdbid:9100001\nhttp://127.0.0.1:1/?d=1\n");
    }
    // The catalogue database is a sqlite file in the work folder, filled by the import below.
    const QString db = QStringLiteral("sqlite:") + work + QStringLiteral("/catalogue.sqlite");
    const TRun import = RunProgram(testenv::BinDir() + QStringLiteral("/tavilon-catalogue"),
                                   {QStringLiteral("import"), records, QStringLiteral("--db"), db});
    ASSERT_EQ(import.exitCode, 0) << import.err.toStdString();
    // Both servers run from the build directory, not the prefix; only the client runs as nobody.
    testenv::TServerProcess catalogue(QStringLiteral("tavilon-catalogue"),
                                      {QStringLiteral("serve"), QStringLiteral("--db"), db});
    testenv::TServerProcess metadata(
        QStringLiteral("tavilon-metadata"),
        {QStringLiteral("--dir"), QStringLiteral(TAVILON_SOURCE_DIR "/resources/titles")});
    ASSERT_FALSE(catalogue.Url().isEmpty());
    ASSERT_FALSE(metadata.Url().isEmpty());

    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    // The offscreen platform lets the client run with no display, and the server addresses reach
    // it through the environment.
    Start(client, QStringLiteral("/bin/tavilon"), {},
          {QStringLiteral("QT_QPA_PLATFORM=offscreen"),
           QStringLiteral("TAVILON_CATALOGUE_URL=") + catalogue.Url() +
               QStringLiteral("/tavilonserver.php"),
           QStringLiteral("TAVILON_METADATA_URL=") + metadata.Url()});
    ASSERT_TRUE(client.waitForStarted());
    const QString covers = home_ + QStringLiteral("/.cache/tavilon/images");
    const QDeadlineTimer deadline(kCoverTimeoutMs);
    // Polls every 100 ms until a cover file appears, the deadline passes or the client exits.
    while (QDir(covers).entryList(QDir::Files).isEmpty() && !deadline.hasExpired() &&
           client.state() == QProcess::Running)
        QThread::msleep(100);
    EXPECT_FALSE(QDir(covers).entryList(QDir::Files).isEmpty())
        << "no cover in " << covers.toStdString();
    // The client must still be running after the cover appeared, so a crash while loading covers
    // shows here.
    EXPECT_EQ(client.state(), QProcess::Running);
    // runuser passes the stop request on to the client.
    client.terminate();
    // waitForFinished is true only if the client exits within 15 s of the stop request.
    EXPECT_TRUE(client.waitForFinished(15000));
}

} // namespace
