#include "core/Errors.h"
#include "server/catalogue/TCatalogueStore.h"
#include "server/catalogue/TDatabaseLocation.h"
#include "server/catalogue/TRegistrationLimiter.h"
#include "server/common/ListenAddress.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(ListenAddress, ReadsHostAndPortAndRefusesTheRest) {
    const struct {
        const char* text;
        bool valid;
        const char* host;
        int port;
    } cases[] = {{"127.0.0.1:8180", true, "127.0.0.1", 8180},
                 {"localhost:0", true, "localhost", 0},
                 {"[::1]:80", true, "::1", 80},
                 {"127.0.0.1", false, "", 0},
                 {":8180", false, "", 0},
                 {"host:", false, "", 0},
                 {"host:65536", false, "", 0},
                 {"host:-1", false, "", 0},
                 {"host:80x", false, "", 0}};
    for (const auto& c : cases) {
        const auto address = TListenAddress::Parse(QString::fromLatin1(c.text));
        ASSERT_EQ(address.has_value(), c.valid) << c.text;
        if (address) {
            EXPECT_EQ(address->Host.toStdString(), c.host) << c.text;
            EXPECT_EQ(address->Port, c.port) << c.text;
        }
    }
}

TEST(DatabaseLocation, ReadsBothFormsAndNamesTheBadOne) {
    const TDatabaseLocation file = TDatabaseLocation::Parse(QStringLiteral("sqlite:/var/c.db"));
    EXPECT_EQ(file.Kind, TDatabaseLocation::TKind::SQLite);
    EXPECT_EQ(file.Path, QStringLiteral("/var/c.db"));

    const TDatabaseLocation server = TDatabaseLocation::Parse(
        QStringLiteral("postgresql://cat:s%40cret@db.example:6543/films?sslmode=require"));
    EXPECT_EQ(server.Kind, TDatabaseLocation::TKind::PostgreSQL);
    EXPECT_EQ(server.Host, QStringLiteral("db.example"));
    EXPECT_EQ(server.Port, 6543);
    EXPECT_EQ(server.User, QStringLiteral("cat"));
    EXPECT_EQ(server.Password, QStringLiteral("s@cret"));
    EXPECT_EQ(server.Database, QStringLiteral("films"));
    EXPECT_EQ(server.Options, QStringLiteral("sslmode=require"));
    EXPECT_FALSE(server.Describe().contains(QStringLiteral("cret")));

    EXPECT_EQ(TDatabaseLocation::Parse(QStringLiteral("postgres://u@h")).Database,
              QStringLiteral("u"));
    for (const char* bad : {"sqlite:", "mysql://x", "catalogue.db", ""})
        EXPECT_THROW(TDatabaseLocation::Parse(QString::fromLatin1(bad)), Exception) << bad;
}

TEST(SearchWords, QuerySyntaxIsPlainText) {
    const struct {
        const char* search;
        QStringList words;
    } cases[] = {{"  Ocean's  ", {QStringLiteral("ocean"), QStringLiteral("s")}},
                 {"Spider-Man", {QStringLiteral("spider"), QStringLiteral("man")}},
                 {"\"", {}},
                 {"NEAR(a b) OR c*",
                  {QStringLiteral("near"), QStringLiteral("a"), QStringLiteral("b"),
                   QStringLiteral("or"), QStringLiteral("c")}},
                 {"ÉLAN Café 2008",
                  {QStringLiteral("élan"), QStringLiteral("café"), QStringLiteral("2008")}}};
    for (const auto& c : cases)
        EXPECT_EQ(TCatalogueStore::SearchWords(QString::fromUtf8(c.search)), c.words) << c.search;
    EXPECT_EQ(TCatalogueStore::SearchWords(QStringLiteral("w ").repeated(40)).size(),
              TCatalogueStore::MaxSearchWords);
}

TEST(YearInFileName, TakesTheLastFourDigitYear) {
    const struct {
        const char* name;
        int year;
    } cases[] = {{"The.Big.Lake.2008.DVDRip.avi", 2008},
                 {"Apollo 13 (1995).avi", 1995},
                 {"1984.2010.avi", 2010},
                 {"Film.20081.avi", 0},
                 {"x264.720p.avi", 0},
                 {"Old.1899.avi", 0},
                 {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(TCatalogueStore::YearInFileName(QString::fromLatin1(c.name)), c.year) << c.name;
}

TEST(LinksKey, IsTheSetOfLinks) {
    const QString key =
        TCatalogueStore::LinksKey({QStringLiteral("http://a"), QStringLiteral("http://b")});
    EXPECT_EQ(TCatalogueStore::LinksKey({QStringLiteral(" http://b"), QStringLiteral("http://a"),
                                         QStringLiteral("http://a")}),
              key);
    EXPECT_NE(TCatalogueStore::LinksKey({QStringLiteral("http://a")}), key);
}

} // namespace

namespace {

// A flood of registrations while readers keep reading: the write-ahead log must not grow with
// the flood (readers that always hold a snapshot keep the automatic checkpoint from ever
// starting the log over).
TEST(CatalogueWal, StaysSmallDuringARegistrationFloodWithReaders) {
    const QString dir = testenv::MakeTempDir(QStringLiteral("wal"));
    const QString path = dir + QStringLiteral("/catalogue.sqlite");
    const TDatabaseLocation location = TDatabaseLocation::Parse(QStringLiteral("sqlite:") + path);
    TCatalogueStore(location).Migrate();
    std::atomic<bool> flooding = true;
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            TCatalogueStore store(location);
            while (flooding)
                store.Find(QString(), 0, 18, TSortOrder::AddedRecently);
        });
    qint64 largest = 0;
    {
        TCatalogueStore store(location);
        for (int i = 0; i < 3000; ++i) {
            TNewVideo video;
            video.Title =
                QStringLiteral("Video %1 ").arg(i) + QStringLiteral("long title ").repeated(20);
            video.Record.Links = {QStringLiteral("http://fh/?d=%1").arg(i)};
            video.Record.File = video.Title;
            store.Add(video);
            largest = std::max(largest, QFileInfo(path + QStringLiteral("-wal")).size());
        }
    }
    flooding = false;
    for (auto& reader : readers)
        reader.join();
    EXPECT_LT(largest, 24 * 1024 * 1024) << "largest write-ahead log: " << largest;
}

} // namespace

namespace {

TEST(RegistrationLimiter, EachAddressHasItsBucketAndLoopbackIsFreeUnlessAsked) {
    using namespace std::chrono_literals;
    const auto t0 = TRegistrationLimiter::Clock::now();
    TRegistrationLimiter limiter(3, false);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limiter.Allow("10.0.0.1", t0)) << i;
    EXPECT_FALSE(limiter.Allow("10.0.0.1", t0 + 1s));
    EXPECT_TRUE(limiter.Allow("10.0.0.2", t0 + 1s));
    // Three a minute: one more every 20 seconds.
    EXPECT_TRUE(limiter.Allow("10.0.0.1", t0 + 21s));
    EXPECT_FALSE(limiter.Allow("10.0.0.1", t0 + 22s));
    for (const char* loopback : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"})
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(limiter.Allow(loopback, t0)) << loopback;
    TRegistrationLimiter strict(3, true);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(strict.Allow("127.0.0.1", t0));
    EXPECT_FALSE(strict.Allow("127.0.0.1", t0));
    TRegistrationLimiter none(0, true);
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(none.Allow("10.0.0.1", t0));
}

} // namespace
