// The watch-position store on its own file: what it keeps, what it forgets, and what it makes of
// a damaged or oversized file.

#include "platform/WatchPositions.h"

#include "core/Errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

constexpr int64_t kMinute = 60 * 1000;
const QString kLink = QStringLiteral("http://127.0.0.1:8080/?d=AAA");

class WatchPositionsTest : public testing::Test {
protected:
    QString FileName() const { return dir_.filePath(QStringLiteral("watch-positions")); }
    void WriteFile(const QByteArray& content) const {
        QFile file(FileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    QByteArray FileContent() const {
        QFile file(FileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
    TWatchPositions store_{FileName()};
};

TEST_F(WatchPositionsTest, KeepsOnlyPositionsAwayFromBothEnds) {
    struct TCase {
        int64_t position;
        int64_t length;
        bool kept;
    };
    const TCase cases[] = {
        {kMinute - 1, 0, false},               // under a minute
        {kMinute, 0, true},                    // length unknown: only the minute counts
        {50 * kMinute, 0, true},               //
        {kMinute, 10 * kMinute, true},         //
        {8 * kMinute - 1, 10 * kMinute, true}, // just over two minutes before the end
        {8 * kMinute, 10 * kMinute, false},    // two minutes before the end
        {2 * kMinute, 3 * kMinute, false},     // a short video: never
    };
    for (const TCase& c : cases) {
        store_.Remember(kLink, 5 * kMinute, 0); // an earlier position, to be replaced or forgotten
        store_.Remember(kLink, c.position, c.length);
        const std::optional<TWatchPositions::TEntry> entry = store_.Find(kLink);
        EXPECT_EQ(entry.has_value(), c.kept) << c.position << " of " << c.length;
        if (entry && c.kept) {
            EXPECT_EQ(entry->positionMs, c.position);
            EXPECT_EQ(entry->lengthMs, c.length);
        }
    }
}

// Keys with the separators of the file in them survive the round trip, in a fresh reader.
TEST_F(WatchPositionsTest, RoundTripsAnyKey) {
    const QStringList keys = {kLink, QStringLiteral("a\tb\nc%41 d"), QStringLiteral("ä/?=&")};
    for (int i = 0; i < keys.size(); ++i)
        store_.Remember(keys[i], (i + 2) * kMinute, 90 * kMinute);
    const TWatchPositions reader(FileName());
    for (int i = 0; i < keys.size(); ++i) {
        const std::optional<TWatchPositions::TEntry> entry = reader.Find(keys[i]);
        ASSERT_TRUE(entry) << keys[i].toStdString();
        EXPECT_EQ(entry->positionMs, (i + 2) * kMinute);
    }
    EXPECT_EQ(FileContent().count('\n'), keys.size());
    EXPECT_FALSE(reader.Find(QStringLiteral("other")));
}

// The oldest goes; storing a video again makes it the newest.
TEST_F(WatchPositionsTest, KeepsTheNewestFiveHundred) {
    const auto key = [](int i) {
        return QStringLiteral("video-%1").arg(i);
    };
    for (int i = 0; i < TWatchPositions::MaxVideos; ++i)
        store_.Remember(key(i), 2 * kMinute, 0);
    store_.Remember(key(0), 3 * kMinute, 0);
    store_.Remember(key(TWatchPositions::MaxVideos), 2 * kMinute, 0);
    EXPECT_TRUE(store_.Find(key(0)));
    EXPECT_FALSE(store_.Find(key(1)));
    EXPECT_TRUE(store_.Find(key(2)));
    EXPECT_TRUE(store_.Find(key(TWatchPositions::MaxVideos)));
    EXPECT_EQ(FileContent().count('\n'), TWatchPositions::MaxVideos);
}

TEST_F(WatchPositionsTest, SkipsDamagedLines) {
    const QByteArray good = "120000\t0\tgood\n";
    const QByteArray damaged[] = {
        "120000\tgood-no-length\n",
        "-5\t0\tnegative\n",
        "x\t0\tnot-a-number\n",
        "120000\t0\t\n",
        "120000\t0\ta\tb\n",
        "99999999999999999999\t0\ttoo-far\n",
        "120000\t0\t" + QByteArray(TWatchPositions::MaxKeyBytes + 1, 'k') + "\n",
        QByteArray("120000\t0\tnul\0", 14),
        "\xff\xfe\t\t\n",
    };
    QByteArray content = good;
    for (const QByteArray& line : damaged)
        content += line;
    WriteFile(content);
    EXPECT_TRUE(store_.Find(QStringLiteral("good")));
    for (const char* key : {"negative", "not-a-number", "a", "too-far"})
        EXPECT_FALSE(store_.Find(QString::fromLatin1(key))) << key;
    // The next write keeps the good line only.
    store_.Remember(kLink, 2 * kMinute, 0);
    EXPECT_EQ(FileContent(), good + "120000\t0\t" + QUrl::toPercentEncoding(kLink) + "\n");
}

TEST_F(WatchPositionsTest, AnOversizedFileCountsAsEmpty) {
    QByteArray content = "120000\t0\tgood\n";
    content += QByteArray(TWatchPositions::MaxFileBytes, '\n');
    WriteFile(content);
    EXPECT_FALSE(store_.Find(QStringLiteral("good")));
    store_.Remember(kLink, 2 * kMinute, 0);
    EXPECT_LT(QFile(FileName()).size(), 100);
}

// The file is replaced, never written over: a reader holding the old file (here a second
// name of it) still sees it whole, and nothing else is left in the folder.
TEST_F(WatchPositionsTest, WritesAtomically) {
    store_.Remember(kLink, 2 * kMinute, 0);
    const QByteArray before = FileContent();
    const QString oldName = dir_.filePath(QStringLiteral("old"));
    ASSERT_EQ(::link(qPrintable(FileName()), qPrintable(oldName)), 0);
    store_.Remember(QStringLiteral("other"), 3 * kMinute, 0);
    QFile old(oldName);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), before);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(WatchPositionsTest, AFailedWriteRaises) {
    WriteFile("120000\t0\tgood\n");
    TWatchPositions blocked(FileName() + QStringLiteral("/below-a-file"));
    EXPECT_THROW(blocked.Remember(kLink, 2 * kMinute, 0), Exception);
}

} // namespace
