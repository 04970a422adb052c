// TDecompressor: the progress file, the extractor's parameters, the snapshot listing through
// TRAR and our libunrar.so, the password prompts, the dropped notifications and the deferred
// release. A shell script stands in for the extractor where only its start matters; the last
// test runs the real one.

#include "extract/TDecompressor.h"

#include "extract/CommandLine.h"
#include "extract/RARLibrary.h"
#include "rar/ArchiveWriter.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <zlib.h>

namespace {

// Returns an empty array when the file cannot be opened, so a check on a missing progress file
// compares against empty bytes rather than failing here.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes any missing parent folders first, so callers can name paths in folders that do not exist
// yet. The ASSERT only returns from this helper, so the calling test keeps running after a failed
// open.
void WriteFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray Zeros(int n) {
    return QByteArray(n, '\0');
}

// One poll-wait object is shared by the tests below that wait for the extractor process to act on
// disk.
constexpr testenv::TPollWait WaitFor(10000, 20);

class TDecompressorTest : public ::testing::Test {
protected:
    // Each test starts with the RAR library unloaded and pointed at the test binaries' folder, so
    // no test sees a library state left by another. It then gets a fresh temp root holding the
    // extractor, output and volume folders.
    void SetUp() override {
        UnloadRARLibrary();
        SetRARLibraryFolder(testenv::BinDir());
        root_ = testenv::MakeTempDir(QStringLiteral("decompressor"));
        unrarDir_ = root_ + "/unrar/";
        out_ = root_ + "/out";
        volumes_ = root_ + "/volumes";
        QDir().mkpath(unrarDir_);
        QDir().mkpath(out_);
        QDir().mkpath(volumes_);
        // The stand-in extractor notes every start with its arguments, one per line.
        WriteFile(unrarDir_ + "unrar", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done"
                                       " >> \"$(dirname \"$0\")/args.txt\"\necho --- >> "
                                       "\"$(dirname \"$0\")/args.txt\"\n");
        QFile::setPermissions(unrarDir_ + "unrar",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Unloads the library and clears its folder again, so a later test cannot inherit this test's
    // library setup.
    void TearDown() override {
        UnloadRARLibrary();
        SetRARLibraryFolder(QString());
    }

    // The object is made on the heap and every test ends it with Release() instead of delete. The
    // password is passed as given, and the decompressor keeps it untrimmed.
    TDecompressor* Make(const QString& password = QString()) {
        auto* d = new TDecompressor();
        d->SetOutputDirectory(out_);
        d->SetUnrarDirectory(unrarDir_);
        d->SetArchivePassword(password);
        return d;
    }
    // Packs files of the given sizes under the given names; returns the first volume.
    QString Pack(const std::vector<std::pair<std::string, int>>& files, const QString& base,
                 rar::PackOptions options = {}) {
        std::vector<rar::PackInput> inputs;
        int n = 0;
        for (const auto& [name, size] : files) {
            const QString path = root_ + "/data/" + QString::number(n++);
            WriteFile(path, QByteArray(size, 'a' + static_cast<char>(n)));
            inputs.push_back({path.toStdString(), name});
        }
        return QString::fromStdString(
            rar::PackArchive(inputs, volumes_.toStdString(), base.toStdString(), options).front());
    }
    // The decompressor's progress file when no separate progress folder has been set.
    QString Progress() const { return unrarDir_ + "unrar.txt"; }
    QStringList Starts() const {
        const QString text = QString::fromUtf8(ReadFile(unrarDir_ + "args.txt"));
        QStringList starts = text.split(QStringLiteral("---\n"), Qt::SkipEmptyParts);
        return starts;
    }

    QString root_, unrarDir_, out_, volumes_;
    TScriptedInteraction ui_;
};

TEST_F(TDecompressorTest, ProgressFileForms) {
    struct Case {
        const char* name;
        std::optional<QByteArray> before;
        std::int64_t value;
        QByteArray after;
    };
    // The cases show the write rules. A new file gets the number followed by CRLF. An existing
    // file is overwritten from its start with the number and 15 zero bytes, and is never
    // truncated, so "not shortened" keeps its last 8 bytes: 24 = 1 + 15 + 8. On an existing file,
    // -1 is written as "OK".
    const Case cases[] = {
        {"created", std::nullopt, 1234, "1234\r\n"},
        {"created by the final write", std::nullopt, -1, "-1\r\n"},
        {"over OK", QByteArray("OK") + Zeros(15), 1234567, QByteArray("1234567") + Zeros(15)},
        {"not shortened", QByteArray("123456789012345678901234"), 5,
         QByteArray("5") + Zeros(15) + "78901234"},
        {"final write", QByteArray("1234\r\n"), -1, QByteArray("OK") + Zeros(15)},
        {"large", QByteArray("0\r\n"), 5368709120LL, QByteArray("5368709120") + Zeros(15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Progress());
        if (c.before)
            WriteFile(Progress(), *c.before);
        TDecompressor* d = Make();
        d->WriteProgressFile(c.value);
        EXPECT_EQ(ReadFile(Progress()), c.after);
        // Points the release's own final write away from the progress file, so it cannot overwrite
        // the bytes checked for the next case.
        d->SetUnrarDirectory(root_ + "/nowhere/");
        d->Release();
    }
    // Destroyed: -1, written as "OK" over an existing file.
    WriteFile(Progress(), "77\r\n");
    Make()->Release();
    EXPECT_EQ(ReadFile(Progress()), QByteArray("OK") + Zeros(15) + "");
    QFile::remove(Progress());
    Make()->Release();
    EXPECT_EQ(ReadFile(Progress()), QByteArray("-1\r\n"));
}

TEST_F(TDecompressorTest, ParametersAndTheirArguments) {
    struct Case {
        const char* name;
        QString password;
        QString volume;
        QString output;
        QString text;
        QStringList arguments;
    };
    // The double blank after -kb is the empty password slot. A password is trimmed before it is
    // placed there. A password that is all blanks still yields a bare -p. A password or path
    // containing a blank is quoted. A quote inside a quoted path is doubled.
    const Case cases[] = {
        {"no password",
         "",
         "/v/movie.part1.rar",
         "/out",
         "x -y -dh -kb  -idp -ss100 \"/v/movie.part1.rar\" \"/out\"",
         {"x", "-y", "-dh", "-kb", "-idp", "-ss100", "/v/movie.part1.rar", "/out"}},
        {"password trimmed",
         "  pw  ",
         "/v/a.rar",
         "/out",
         "x -y -dh -kb  -ppw -idp -ss100 \"/v/a.rar\" \"/out\"",
         {"x", "-y", "-dh", "-kb", "-ppw", "-idp", "-ss100", "/v/a.rar", "/out"}},
        {"blanks only",
         "   ",
         "/v/a.rar",
         "/out",
         "x -y -dh -kb  -p -idp -ss100 \"/v/a.rar\" \"/out\"",
         {"x", "-y", "-dh", "-kb", "-p", "-idp", "-ss100", "/v/a.rar", "/out"}},
        {"blank inside the password",
         "my pass",
         "/my videos/a.rar",
         "/my out",
         "x -y -dh -kb  -p\"my pass\" -idp -ss100 \"/my videos/a.rar\" \"/my out\"",
         {"x", "-y", "-dh", "-kb", "-pmy pass", "-idp", "-ss100", "/my videos/a.rar", "/my out"}},
        {"quote in a path",
         "",
         "/v/say \"hi\".rar",
         "/out",
         "x -y -dh -kb  -idp -ss100 \"/v/say \"\"hi\"\".rar\" \"/out\"",
         {"x", "-y", "-dh", "-kb", "-idp", "-ss100", "/v/say \"hi\".rar", "/out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDecompressor* d = Make(c.password);
        d->SetOutputDirectory(c.output);
        EXPECT_EQ(d->ArchivePassword(), c.password); // stored as given
        EXPECT_EQ(d->ExtractorParameters(c.volume, 100), c.text);
        EXPECT_EQ(SplitCommandLine(d->ExtractorParameters(c.volume, 100)), c.arguments);
        d->Release();
    }
    // The splitter's rules: an empty quoted pair yields no argument, quoted and unquoted pieces
    // run together into one argument (b"c d"e gives "bc de"), and four quotes give a single
    // literal quote.
    EXPECT_EQ(SplitCommandLine("  a  \"\" b\"c d\"e \"\"\"\" "), (QStringList{"a", "bc de", "\""}));
}

TEST_F(TDecompressorTest, FirstNotificationListsTheSnapshotAndStartsTheExtractorOnce) {
    // Two entries of 50000 bytes tie for the largest, which tests that the first one listed wins.
    // The 60000 passed below is more than the data the small and one large entry need.
    const QString first =
        Pack({{"small.txt", 100}, {"Movies/film.avi", 50000}, {"other.avi", 50000}}, "MOVIE");
    // In capitals: the ".rar" filter ignores the letter case.
    const QString upper = volumes_ + "/MOVIE.PART1.RAR";
    ASSERT_TRUE(QFile::rename(first, upper));
    // A leftover file at the chosen entry's output path must be removed. The other large entry's
    // file must not be touched.
    WriteFile(out_ + "/Movies/film.avi", "leftover of an earlier playback");
    WriteFile(out_ + "/other.avi", "not touched");
    TDecompressor* d = Make();
    d->DataAvailable(upper, 60000);
    EXPECT_FALSE(d->Busy());
    EXPECT_EQ(d->ExtractedFileName(), "Movies/film.avi"); // equal sizes: the first listed wins
    EXPECT_EQ(d->LargestSize(), 50000);
    EXPECT_EQ(d->ExtractedFilePath(), out_ + "/Movies/film.avi");
    EXPECT_FALSE(QFile::exists(out_ + "/Movies/film.avi"));
    EXPECT_TRUE(QFile::exists(out_ + "/other.avi"));
    // The listing must not leave a temporary archive beside the volumes.
    EXPECT_FALSE(QFile::exists(volumes_ + "/temp.rar"));
    EXPECT_EQ(ReadFile(Progress()), "60000\r\n");
    EXPECT_TRUE(d->ExtractorStarted());
    ASSERT_TRUE(WaitFor([&] { return Starts().size() == 1; }));
    EXPECT_EQ(Starts().front().split('\n', Qt::SkipEmptyParts),
              (QStringList{"x", "-y", "-dh", "-kb", "-idp", "-ss60000", upper, out_}));

    // Progress is 70000 plus 15 zeros, overwriting the whole 7-byte "60000\r\n".
    d->DataAvailable(upper, 70000);
    EXPECT_EQ(ReadFile(Progress()), QByteArray("70000") + Zeros(15));
    d->DataAvailable(volumes_ + "/MOVIE.r00", 0);                 // old naming is followed too
    // Writing 0 over the 20-byte "70000"+15 zeros puts "0"+15 zeros in the first 16 bytes. The
    // last 4 bytes were already zeros, which gives "0" followed by 19 zeros.
    EXPECT_EQ(ReadFile(Progress()), QByteArray("0") + Zeros(19)); // not shortened
    d->DataAvailable(volumes_ + "/movie.avi", 5); // a playable volume: nothing to do
    EXPECT_EQ(ReadFile(Progress()), QByteArray("0") + Zeros(19));
    EXPECT_FALSE(d->Busy());
    d->Release();
    EXPECT_EQ(ReadFile(Progress()).left(2), "OK");
    // Gives a second, wrongly started extractor time to write to args.txt before the count is
    // checked.
    QThread::msleep(200);
    EXPECT_EQ(Starts().size(), 1);
}

// An extractor folder the user cannot write in (an installed program): the progress file goes
// to the given folder, made when missing, and the extractor is told where it is.
TEST_F(TDecompressorTest, ProgressFileElsewhereIsNamedToTheExtractor) {
    // The progress folder is given after Make and does not exist yet. The blank in its path checks
    // that the extractor argument carries it as one argument.
    const QString first = Pack({{"film.avi", 5000}}, "movie");
    const QString runtime = root_ + "/run time/tavilon/";
    TDecompressor* d = Make();
    d->SetProgressDirectory(runtime);
    d->DataAvailable(first, 4000);
    EXPECT_EQ(ReadFile(runtime + "unrar.txt"), "4000\r\n");
    EXPECT_FALSE(QFile::exists(Progress()));
    ASSERT_TRUE(WaitFor([&] { return Starts().size() == 1; }));
    // When the progress file lives elsewhere, its path goes before the volume as a --progress-file
    // argument.
    EXPECT_EQ(Starts().front().split('\n', Qt::SkipEmptyParts),
              (QStringList{"x", "-y", "-dh", "-kb", "-idp", "-ss4000",
                           "--progress-file=" + runtime + "unrar.txt", first, out_}));
    d->Release();
    EXPECT_EQ(ReadFile(runtime + "unrar.txt").left(2), "OK");
}

TEST_F(TDecompressorTest, NothingStartsWithoutTheFirstVolume) {
    const QString first = Pack({{"film.avi", 5000}}, "movie");
    // Only a later volume exists, so none of the names notified below is a first volume, whether
    // in partN or .rNN naming.
    QFile::rename(first, volumes_ + "/movie.part2.rar");
    TDecompressor* d = Make();
    d->DataAvailable(volumes_ + "/movie.part2.rar", 3000);
    d->DataAvailable(volumes_ + "/movie.part3.rar", 3000);
    d->DataAvailable(volumes_ + "/movie.r01", 3000);
    EXPECT_TRUE(d->ExtractedFileName().isEmpty());
    EXPECT_FALSE(d->ExtractorStarted());
    EXPECT_FALSE(QFile::exists(Progress()));
    // Three notifications without a first volume raise only one message to the user.
    EXPECT_EQ(ui_.messages.size(), 1); // reported once
    // Keeps the release's final write out of the progress file that was just checked to be absent.
    d->SetUnrarDirectory(root_ + "/nowhere/");
    d->Release();
}

TEST_F(TDecompressorTest, NamesOutsideTheOutputFolderAreRefused) {
    WriteFile(root_ + "/evil.avi", "outside");
    // The two larger entries have names that reach outside the output folder, so the smaller
    // good.avi must be chosen.
    const QString first =
        Pack({{"../evil.avi", 90000}, {"/abs.avi", 80000}, {"good.avi", 1000}}, "movie");
    TDecompressor* d = Make();
    d->DataAvailable(first, 50000);
    EXPECT_EQ(d->ExtractedFileName(), "good.avi");
    // The leftover removal must not reach a file outside the output folder through the refused
    // name.
    EXPECT_EQ(ReadFile(root_ + "/evil.avi"), "outside");
    // A refused name leaves the previously chosen name in place rather than clearing it.
    for (const char* bad : {"../x.avi", "/etc/x.avi", "C:/x.avi", "a/../../x.avi", "nul.avi"}) {
        d->SetExtractedFileName(bad);
        EXPECT_EQ(d->ExtractedFileName(), "good.avi") << bad;
    }
    d->SetExtractedFileName("movie.avi");
    EXPECT_EQ(d->ExtractedFileName(), "movie.avi");
    d->Release();
}

// The subtitle entries are noted in archive order (unsafe names refused), and a leftover file
// of such a name is removed, so that the player never takes it for the entry.
TEST_F(TDecompressorTest, ListsTheSubtitleEntries) {
    // Subtitles are chosen by extension regardless of letter case (.ASS), may sit in subfolders,
    // and keep archive order. .txt does not count, and ../x.srt is refused.
    const QString first = Pack({{"Film.srt", 100},
                                {"subs/Film.EN.ASS", 100},
                                {"../x.srt", 100},
                                {"Film.mkv", 50000},
                                {"Film.txt", 100},
                                {"Film.idx", 100}},
                               "film");
    WriteFile(out_ + "/Film.srt", "leftover of an earlier playback");
    WriteFile(out_ + "/Film.txt", "not touched");
    TDecompressor* d = Make();
    d->DataAvailable(first, 60000);
    EXPECT_EQ(d->ExtractedFileName(), "Film.mkv");
    EXPECT_EQ(d->SubtitleFileNames(), (QStringList{"Film.srt", "subs/Film.EN.ASS", "Film.idx"}));
    EXPECT_FALSE(QFile::exists(out_ + "/Film.srt"));
    EXPECT_TRUE(QFile::exists(out_ + "/Film.txt"));
    d->Release();
}

// Whether a volume an earlier playback left is whole, told by its headers alone.
TEST_F(TDecompressorTest, VolumeReadsToEndOnlyWhenWhole) {
    struct TSet {
        const char* name;
        rar::Format format;
        bool encryptHeaders;
    };
    // Each of the four sets is packed into at least three volumes, with plain or encrypted
    // headers, in both formats.
    const TSet sets[] = {{"rar5", rar::Format::Rar5, false},
                         {"rar4", rar::Format::Rar4, false},
                         {"rar5hdr", rar::Format::Rar5, true},
                         {"rar4hdr", rar::Format::Rar4, true}};
    // What is done to a copy of each volume, and whether it still reads to its end.
    const std::vector<std::pair<const char*, std::function<void(QByteArray&)>>> edits = {
        {"cut by one byte",
         [](QByteArray& v) {
             v.chop(1);
         }},
        {"a byte of the entry's data missing",
         [](QByteArray& v) {
             v.remove(v.size() / 2, 1);
         }},
        {"a header byte changed",
         [](QByteArray& v) {
             v[9] = static_cast<char>(v[9] ^ 0x21);
         }},
    };
    for (const TSet& set : sets) {
        SCOPED_TRACE(set.name);
        rar::PackOptions options;
        options.format = set.format;
        options.volumeSize = 20000;
        // Only the encrypted-header sets get a password. The decompressor below is given it with
        // blanks around it, to check that it is trimmed before use.
        options.password = set.encryptHeaders ? "pw" : "";
        options.encryptHeaders = set.encryptHeaders;
        const QString first = Pack({{"film.avi", 50000}}, set.name, options);
        const QStringList volumes =
            QDir(volumes_).entryList({QString(set.name) + "*"}, QDir::Files);
        ASSERT_GE(volumes.size(), 3);
        TDecompressor* d = Make(set.encryptHeaders ? " pw " : "");
        TDecompressor* wrongPassword = Make("other");
        for (const QString& name : volumes) {
            const QString path = volumes_ + "/" + name;
            EXPECT_TRUE(d->VolumeReadsToEnd(path)) << name.toStdString();
            if (set.encryptHeaders) {
                // With encrypted headers, a wrong password must make even a whole volume fail.
                EXPECT_FALSE(wrongPassword->VolumeReadsToEnd(path)) << name.toStdString();
            }
            for (const auto& [what, edit] : edits) {
                QByteArray content = ReadFile(path);
                edit(content);
                WriteFile(root_ + "/edited.rar", content);
                EXPECT_FALSE(d->VolumeReadsToEnd(root_ + "/edited.rar"))
                    << name.toStdString() << ": " << what;
            }
        }
        d->Release();
        wrongPassword->Release();
    }
    // Sets of the real archiver.
    TDecompressor* d = Make();
    // Volumes from the corpus folder must also read to their end, not only those packed by this
    // test's writer.
    for (const QString& name :
         QDir(testenv::CorpusDir())
             .entryList({"rar5_multiarchive.part*.rar", "rar_multivolume.part*.rar"}, QDir::Files))
        EXPECT_TRUE(d->VolumeReadsToEnd(testenv::CorpusDir() + "/" + name)) << name.toStdString();
    // A missing file counts as not whole rather than raising an error.
    EXPECT_FALSE(d->VolumeReadsToEnd(root_ + "/missing.rar"));
    d->Release();
}

TEST_F(TDecompressorTest, PasswordPrompts) {
    rar::PackOptions options;
    options.password = "secret";
    {
        SCOPED_TRACE("encrypted entry, no password known");
        const QString first = Pack({{"film.avi", 5000}}, "enc", options);
        // The scripted answers are consumed in order, one per prompt.
        ui_.textAnswers = {QString("typed")};
        TDecompressor* d = Make();
        d->DataAvailable(first, 4000);
        EXPECT_EQ(ui_.prompts, QStringList{"Password"});
        EXPECT_EQ(d->ArchivePassword(), "typed");
        ASSERT_TRUE(WaitFor([&] { return Starts().size() == 1; }));
        // The typed password must reach the extractor as its own -p argument.
        EXPECT_TRUE(Starts().front().contains("\n-ptyped\n"));
        d->Release();
    }
    QFile::remove(unrarDir_ + "args.txt");
    ui_.prompts.clear();
    {
        SCOPED_TRACE("encrypted headers: cancelled, then answered");
        options.encryptHeaders = true;
        const QString first = Pack({{"film.avi", 5000}}, "hdr", options);
        // A missing answer is a cancelled prompt. It leaves nothing listed and no extractor
        // started until the next notification asks again.
        ui_.textAnswers = {std::nullopt, QString("secret")};
        TDecompressor* d = Make();
        d->DataAvailable(first, 4000);
        EXPECT_TRUE(d->ExtractedFileName().isEmpty());
        EXPECT_FALSE(d->ExtractorStarted());
        d->DataAvailable(first, 4000);
        EXPECT_EQ(d->ExtractedFileName(), "film.avi");
        EXPECT_EQ(d->ArchivePassword(), "secret");
        EXPECT_EQ(ui_.prompts.size(), 2);
        EXPECT_TRUE(d->ExtractorStarted());
        d->Release();
    }
}

// Encrypted headers and the video's "password:" line, on sets made by tavilon-pack: the line's
// password opens the headers without a prompt (trimmed, as the command line carries it); a
// wrong or missing one is asked for in the same notification, and the typed one reaches the
// extractor.
TEST_F(TDecompressorTest, HeaderPasswordFromThePasswordLine) {
    const QString video = root_ + "/data/film.avi";
    WriteFile(video, QByteArray(6000, 'v'));
    struct Case {
        const char* name;
        const char* format;
        QString line;
        std::deque<std::optional<QString>> typed;
        int prompts;
        QString extractorPassword;
    };
    const Case cases[] = {
        {"RAR 4, the line's password", "4", "secret", {}, 0, "-psecret"},
        {"RAR 5, the line's password", "5", "secret", {}, 0, "-psecret"},
        {"RAR 4, blanks around it", "4", "  secret ", {}, 0, "-psecret"},
        {"RAR 4, a wrong line, then typed", "4", "wrong", {QString("secret")}, 1, "-psecret"},
        {"RAR 5, a wrong line, then typed", "5", "wrong", {QString("secret")}, 1, "-psecret"},
        {"RAR 5, no line, typed", "5", "", {QString("secret")}, 1, "-psecret"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case packs into its own folder, so volumes from the previous case are not mixed in.
        const QString out = root_ + "/packed" + QString::number(++n);
        QDir().mkpath(out);
        QProcess pack;
        pack.start(testenv::BinDir() + "/tavilon-pack",
                   {"--format", c.format, "--password", "secret", "--encrypt-headers", "--name",
                    "movie", video, out});
        ASSERT_TRUE(pack.waitForFinished(30000));
        ASSERT_EQ(pack.exitCode(), 0) << pack.readAllStandardError().toStdString();
        // The first line the packer prints is taken as the first volume's path.
        const QString first = QString::fromUtf8(pack.readAllStandardOutput()).split('\n').front();
        QFile::remove(unrarDir_ + "args.txt");
        ui_.prompts.clear();
        // A case with no typed answers expects no prompt at all, because the line's password must
        // open the headers.
        ui_.textAnswers = c.typed;
        TDecompressor* d = Make(c.line);
        d->DataAvailable(first, 6000);
        EXPECT_EQ(ui_.prompts.size(), c.prompts);
        EXPECT_EQ(d->ExtractedFileName(), "film.avi");
        ASSERT_TRUE(WaitFor([&] { return Starts().size() == 1; }));
        EXPECT_TRUE(Starts().front().contains("\n" + c.extractorPassword + "\n"))
            << Starts().front().toStdString();
        d->Release();
    }
}

// An interaction whose password answer runs other code first, as the modal dialog's event loop
// does: a second notification, and the owner releasing the decompressor.
class ReentrantInteraction final : public IUserInteraction {
public:
    ReentrantInteraction() { SetUserInteraction(this); }
    ~ReentrantInteraction() override { SetUserInteraction(nullptr); }
    std::function<void()> whileAsking;
    int asked = 0;
    void ShowMessage(const QString&) override {}
    void ShowError(const QString&) override {}
    bool AskYesNo(const QString&) override { return false; }
    bool AskText(const QString&, const QString&, QString& value) override {
        ++asked;
        if (whileAsking)
            whileAsking();
        value = QStringLiteral("secret");
        return true;
    }
    void ShowStatus(const QString&) override {}
    void HideStatus() override {}
};

TEST_F(TDecompressorTest, BusyDropsNotificationsAndReleaseWaitsForThePrompt) {
    rar::PackOptions options;
    options.password = "secret";
    const QString first = Pack({{"film.avi", 5000}}, "enc", options);
    ReentrantInteraction ui;
    // The QPointer goes null when the decompressor is deleted, which lets the test see when
    // Release actually took effect.
    QPointer<TDecompressor> d = Make();
    bool busyInside = false;
    // This runs inside the password prompt. The decompressor is busy there, so the second
    // notification is dropped, and Release must be deferred because the object is still inside
    // DataAvailable.
    ui.whileAsking = [&] {
        busyInside = d->Busy();
        d->DataAvailable(first, 4500); // dropped
        d->Release();                  // the window closes meanwhile
        EXPECT_FALSE(d.isNull());
    };
    d->DataAvailable(first, 4000);
    EXPECT_TRUE(busyInside);
    EXPECT_EQ(ui.asked, 1);
    // The deferred Release takes effect once the outer notification returns. Its final write still
    // leaves "OK" in the progress file.
    EXPECT_TRUE(d.isNull()); // released as soon as the notification returned
    EXPECT_EQ(ReadFile(Progress()).left(2), "OK");
}

// A RAR 5.0 volume head written by hand: sizes of 4 GiB and more need no real data to list.
QByteArray Vint(std::uint64_t v) {
    QByteArray out;
    do {
        char b = static_cast<char>(v & 0x7f);
        v >>= 7;
        if (v != 0)
            b = static_cast<char>(b | 0x80);
        out.append(b);
    } while (v != 0);
    return out;
}

// Prefixes the body with its size as a Vint, then puts the zlib CRC-32 of size plus body in front,
// lowest byte first. A 3-byte body thus becomes an 8-byte block: 4 CRC bytes, 1 size byte and the
// 3 body bytes.
QByteArray Rar5Block(const QByteArray& body) {
    const QByteArray sized = Vint(static_cast<std::uint64_t>(body.size())) + body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(sized.constData()),
                            static_cast<uInt>(sized.size()));
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((crc >> (8 * i)) & 0xff);
    return out + sized;
}

// Only the name's length and bytes vary besides the two sizes. The packed size is the length of
// the data that the caller must append right after the header.
QByteArray Rar5FileHeader(const QByteArray& name, std::uint64_t unpacked, std::uint64_t packed) {
    QByteArray body = Vint(2) + Vint(0x02) + Vint(packed); // file, with a data area
    body += Vint(0) + Vint(unpacked) + Vint(0x20);         // flags, size, attributes
    body += Vint(0) + Vint(0) + Vint(static_cast<std::uint64_t>(name.size())) + name;
    return Rar5Block(body);
}

TEST_F(TDecompressorTest, LargestEntryByItsFullSize) {
    // The big entry's full size would read as 1 if cut to 32 bits, which is smaller than the
    // 100-byte small.avi. This makes a truncated size pick the wrong entry.
    const std::uint64_t big = (1ull << 32) + 1; // its low 32 bits would say 1
    QByteArray head = QByteArray("Rar!\x1a\x07\x01\x00", 8);
    head += Rar5Block(Vint(1) + Vint(0) + Vint(0));
    // Each header is followed by exactly its packed size in data bytes (16 and 100), so the next
    // header is found at the right offset.
    head += Rar5FileHeader("big.mkv", big, 16) + QByteArray(16, 'x');
    head += Rar5FileHeader("small.avi", 100, 100) + QByteArray(100, 'y');
    head += Rar5Block(Vint(5) + Vint(0) + Vint(0));
    const QString first = volumes_ + "/big.part1.rar";
    WriteFile(first, head);
    TDecompressor* d = Make();
    // The whole hand-written head is reported as available, so the listing can read every header
    // in it.
    d->DataAvailable(first, head.size());
    EXPECT_EQ(d->ExtractedFileName(), "big.mkv");
    EXPECT_EQ(d->LargestSize(), static_cast<std::int64_t>(big));
    d->Release();
}

// The decompressor and the real extractor, with the volume growing on disk.
TEST_F(TDecompressorTest, RealExtractorFollowsTheNotifications) {
    QFile::remove(unrarDir_ + "unrar");
    ASSERT_TRUE(QFile::copy(testenv::BinDir() + "/unrar/unrar", unrarDir_ + "unrar"));
    rar::PackOptions options;
    // 100000 bytes in 40000-byte volumes gives the three volumes asserted below.
    options.volumeSize = 40000;
    const QString packed = Pack({{"film.avi", 100000}}, "movie", options);
    const QStringList sources =
        QDir(volumes_).entryList({"movie.part*.rar"}, QDir::Files, QDir::Name);
    ASSERT_EQ(sources.size(), 3);
    const QString downloads = root_ + "/downloads";
    QDir().mkpath(downloads);
    TDecompressor* d = Make();
    for (int v = 0; v < sources.size(); ++v) {
        const QByteArray data = ReadFile(volumes_ + "/" + sources[v]);
        const QString target = downloads + "/" + sources[v];
        // Each volume reaches disk in two halves. The notifications report less than the first
        // half, then the full size once the rest is appended. Every volume after the first is
        // first announced with 0.
        WriteFile(target, data.left(data.size() / 2)); // the head first
        if (v > 0)
            d->DataAvailable(target, 0);
        d->DataAvailable(target, data.size() / 2 - 1000);
        QFile rest(target);
        ASSERT_TRUE(rest.open(QIODevice::Append));
        rest.write(data.mid(data.size() / 2));
        rest.close();
        d->DataAvailable(target, data.size());
    }
    // A last notification of 0 on the final volume follows its full-size report.
    d->DataAvailable(downloads + "/" + sources.last(), 0);
    const QString output = out_ + "/film.avi";
    // Waits for the output to reach the packed size, then checks that its bytes equal the source
    // file data/0.
    EXPECT_TRUE(WaitFor([&] { return QFileInfo(output).size() == 100000; }));
    EXPECT_EQ(ReadFile(output), ReadFile(root_ + "/data/0"));
    d->Release();
}

// An installed extractor cannot write beside itself: its end on an error is written beside the
// progress file, where the decompressor reads it.
TEST_F(TDecompressorTest, AnExtractorFailureIsReadBesideTheProgressFile) {
    QFile::remove(unrarDir_ + "unrar");
    ASSERT_TRUE(QFile::copy(testenv::BinDir() + "/unrar/unrar", unrarDir_ + "unrar"));
    rar::PackOptions options;
    options.volumeSize = 40000;
    Pack({{"film.avi", 100000}}, "movie", options);
    const QStringList sources =
        QDir(volumes_).entryList({"movie.part*.rar"}, QDir::Files, QDir::Name);
    ASSERT_EQ(sources.size(), 3);
    const QString downloads = root_ + "/downloads";
    const QString runtime = root_ + "/run time/tavilon/";
    QDir().mkpath(downloads);
    TDecompressor* d = Make();
    d->SetProgressDirectory(runtime);
    // Only two of the three volumes are offered, and the second has its first 64 bytes
    // overwritten, so the real extractor cannot read it.
    for (int v = 0; v < 2; ++v) {
        QByteArray data = ReadFile(volumes_ + "/" + sources[v]);
        if (v == 1)
            data.replace(0, 64, QByteArray(64, '\x5A')); // its signature and headers
        const QString target = downloads + "/" + sources[v];
        WriteFile(target, data);
        d->DataAvailable(target, data.size());
    }
    d->DataAvailable(downloads + "/" + sources[1], 0);
    // The failure text is read from the unrar.end file in the progress folder. The check below
    // also confirms that no such file appears beside the extractor.
    ASSERT_TRUE(WaitFor([&] { return !d->ExtractorFailure().isEmpty(); }));
    EXPECT_TRUE(d->ExtractorFailure().startsWith("The extractor failed (exit code 2): "))
        << d->ExtractorFailure().toStdString();
    EXPECT_TRUE(QFile::exists(runtime + "unrar.end"));
    EXPECT_FALSE(QFile::exists(unrarDir_ + "unrar.end"));
    d->Release();
}

} // namespace
