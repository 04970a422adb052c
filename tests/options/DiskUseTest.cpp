// The interface page's disk use with real files in the working folders the settings name: the
// line counts a set and the video extracted from it once, and "Delete downloaded files" asks,
// then removes only the regular files lying in those folders, never a link (nor what it points
// to), a subfolder or a file of the video that is playing.
#include "OptionsFixture.h"
#include "core/Utils.h"
#include "options/TInterfaceOptions.h"
#include "options/TOptionsDlg.h"
#include "platform/OptionDefaults.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

using namespace optionstest;

namespace {

// Each test gets a fresh temporary root holding "compressed/", "uncompressed/Extras" and
// "outside", and the settings point the interface page at the first two. The compressed path keeps
// its trailing slash and the uncompressed one has none, so file names below are joined to them
// differently.
class InterfaceDiskUse : public testing::Test {
protected:
    void SetUp() override {
        ResetSettings();
        root = testenv::MakeTempDir(QStringLiteral("diskuse"));
        compressed = root + "/compressed/";
        uncompressed = root + "/uncompressed";
        // mkpath on "uncompressed/Extras" also makes "uncompressed" itself, so three calls build
        // all four folders.
        for (const QString& folder : {compressed, uncompressed + "/Extras", root + "/outside"})
            ASSERT_TRUE(QDir().mkpath(folder));
        Section(InterfaceSection).SetString("CompressedDirectory", compressed);
        Section(InterfaceSection).SetString("UncompressedDirectory", uncompressed);
        // The page is registered under "Interface", so Open can name it as the dialog's first page
        // and have it built at show.
        RegisterOptionsPage(pages, QStringLiteral("Interface"), [this](QWidget* owner) {
            auto* page = new TInterfaceOptions(owner);
            // The lambda reads inUse each time the page asks, so a test that changes inUse before
            // Open, as the nothing-playing test clears it, is what the page sees.
            page->SetOnFilesInUse([this] { return inUse; });
            return page;
        });
    }

    // A set, the video extracted from it with its subtitle, a plain video, and the video that
    // plays (its second volume in transfer, its extracted file played): 7920 bytes in all.
    // Beside them a link to a volume outside, a link to a folder and a subfolder.
    void MakeDownloads() {
        // Counted files sum to 1000+1000+400+3000+20+700+500+500+800 = 7920 bytes. The 400-byte
        // leftover volume counts in bytes but not as a video. The 50-byte sample in the subfolder
        // and the 100-byte file outside are not counted.
        const std::pair<QString, int> files[] = {{compressed + "Movie.part1.rar", 1000},
                                                 {compressed + "Movie.part2.rar", 1000},
                                                 {compressed + "Movie.part3.rar.earlier", 400},
                                                 {uncompressed + "/Movie.mkv", 3000},
                                                 {uncompressed + "/Movie.srt", 20},
                                                 {uncompressed + "/Plain.avi", 700},
                                                 {compressed + "Playing.part1.rar", 500},
                                                 {compressed + "Playing.part2.rar", 500},
                                                 {uncompressed + "/Playing.mkv", 800},
                                                 {uncompressed + "/Extras/sample.mkv", 50},
                                                 {root + "/outside/secret.rar", 100}};
        for (const auto& [path, size] : files)
            Write(path, size);
        // The link is named like a volume of a set but points outside both folders; the target and
        // the link itself must both survive deletion.
        ASSERT_TRUE(QFile::link(root + "/outside/secret.rar", compressed + "Escape.part1.rar"));
        ASSERT_TRUE(QFile::link(root + "/outside", uncompressed + "/Outside"));
        // Only the second volume and the extracted file are listed, yet the deletion test expects
        // Playing.part1.rar to stay too, so one file in use keeps its whole set.
        inUse = {compressed + "Playing.part2.rar", uncompressed + "/Playing.mkv"};
    }

    static void Write(const QString& path, int size) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        // The file holds exactly size bytes, which is what the byte totals are built from.
        file.write(QByteArray(size, 'v'));
    }

    // Everything below the test's folder, links named but not followed.
    QStringList Tree() const {
        QStringList paths;
        // Paths are cut to what follows root, so each starts with "/", and sorting makes the
        // comparison independent of directory order.
        QDirIterator entries(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                             QDirIterator::Subdirectories);
        while (entries.hasNext())
            paths << entries.next().mid(root.size());
        paths.sort();
        return paths;
    }

    // A new dialog replaces any earlier one; the page returned is the one under the tree's current
    // item, the "Interface" node chosen at show.
    TInterfaceOptions& Open() {
        dlg = std::make_unique<TOptionsDlg>(pages);
        dlg->InitialPage = QStringLiteral("Interface");
        dlg->show();
        auto* page =
            qobject_cast<TInterfaceOptions*>(TOptionsDlg::PageOf(dlg->tvCategories->currentItem()));
        EXPECT_NE(page, nullptr);
        return *page;
    }

    // One video uses the text without a count; any other number, zero included, uses the plural
    // text with the count.
    static QString Line(int videos, int64_t bytes) {
        return videos == 1 ? TInterfaceOptions::DiskUseOneText.arg(FormatSize(bytes))
                           : TInterfaceOptions::DiskUseText.arg(videos).arg(FormatSize(bytes));
    }

    // Supplies the scripted yes/no answers and records the questions and messages the page shows.
    TScriptedInteraction interaction;
    QString root, compressed, uncompressed;
    QStringList inUse;
    TOptionPages pages;
    std::unique_ptr<TOptionsDlg> dlg;
};

TEST_F(InterfaceDiskUse, CountsEachVideoOnceWithTheBytesOfEveryFile) {
    MakeDownloads();
    TInterfaceOptions& page = Open();
    EXPECT_EQ(page.lbDiskUse->text(), Line(3, 7920));
    // Three videos (Movie, Plain, Playing), and 7920 / 1024 = 7.73, shown as "7.73 KB".
    EXPECT_EQ(page.lbDiskUse->text(), QStringLiteral("Compressed files: 3 videos, 7.73 KB"));
    EXPECT_TRUE(page.btnDeleteDownloads->isEnabled());
}

TEST_F(InterfaceDiskUse, YesDeletesTheDownloadsButNoLinkSubfolderOrFileOfThePlayingVideo) {
    MakeDownloads();
    TInterfaceOptions& page = Open();
    interaction.yesNoAnswers = {true};
    QTest::mouseClick(page.btnDeleteDownloads, Qt::LeftButton);

    ASSERT_EQ(interaction.questions.size(), 1);
    // Both folders are named in the question, and the note about files in use is added because
    // inUse is not empty.
    EXPECT_EQ(interaction.questions[0],
              TInterfaceOptions::DeleteQuestion.arg(compressed, uncompressed) +
                  TInterfaceOptions::InUseNote);
    EXPECT_EQ(Tree(), (QStringList{"/compressed", "/compressed/Escape.part1.rar",
                                   "/compressed/Playing.part1.rar", "/compressed/Playing.part2.rar",
                                   "/outside", "/outside/secret.rar", "/uncompressed",
                                   "/uncompressed/Extras", "/uncompressed/Extras/sample.mkv",
                                   "/uncompressed/Outside", "/uncompressed/Playing.mkv"}));
    // What remains is the playing video's set: 500 + 500 + 800 = 1800 bytes, one video.
    EXPECT_EQ(page.lbDiskUse->text(), Line(1, 1800));
    // The button is disabled afterwards even though 1800 bytes are still listed.
    EXPECT_FALSE(page.btnDeleteDownloads->isEnabled());
    EXPECT_TRUE(interaction.messages.isEmpty());
}

TEST_F(InterfaceDiskUse, NoDeletesNothing) {
    MakeDownloads();
    const QStringList before = Tree();
    TInterfaceOptions& page = Open();
    interaction.yesNoAnswers = {false};
    QTest::mouseClick(page.btnDeleteDownloads, Qt::LeftButton);
    EXPECT_EQ(interaction.questions.size(), 1);
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(page.lbDiskUse->text(), Line(3, 7920));
}

TEST_F(InterfaceDiskUse, WithNothingPlayingEveryDownloadGoesWithoutMentioningIt) {
    MakeDownloads();
    // Cleared after MakeDownloads but before Open, so the page finds nothing in use.
    inUse.clear();
    TInterfaceOptions& page = Open();
    interaction.yesNoAnswers = {true};
    QTest::mouseClick(page.btnDeleteDownloads, Qt::LeftButton);
    ASSERT_EQ(interaction.questions.size(), 1);
    EXPECT_FALSE(interaction.questions[0].endsWith(TInterfaceOptions::InUseNote));
    // Every counted file is gone, the formerly playing ones included, which gives the plural text
    // with 0 and 0.
    EXPECT_EQ(page.lbDiskUse->text(), Line(0, 0));
    // The only entry left in the compressed folder is the link.
    EXPECT_EQ(QDir(compressed).entryList(QDir::Files | QDir::System),
              QStringList{"Escape.part1.rar"});
}

TEST_F(InterfaceDiskUse, EmptyFoldersAskNothing) {
    TInterfaceOptions& page = Open();
    EXPECT_EQ(page.lbDiskUse->text(), QStringLiteral("Compressed files: 0 videos, 0 Byte"));
    EXPECT_FALSE(page.btnDeleteDownloads->isEnabled());
    // The handler is called directly because a disabled button takes no mouse click.
    page.btnDeleteDownloadsClick();
    EXPECT_TRUE(interaction.questions.isEmpty());
}

} // namespace
