// Pages of the catalogue's search against a plain reference query on the same seeded catalogue:
// the in-memory search index, the database's indexes, its kept matches and its other shortcuts
// must give exactly what a scan of the table gives, totals and ties by id included, also after
// the catalogue changed through other connections and processes.
#include "server/catalogue/CatalogueTestServer.h"
#include "server/catalogue/TCatalogueStore.h"
#include "support/TestEnvironment.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <thread>

namespace {

// Enough videos that a one-letter search matches more than the store keeps of one search.
constexpr int SeededVideos = 24000;
const QStringList Vocabulary = {
    QStringLiteral("ocean"),  QStringLiteral("river"),   QStringLiteral("storm"),
    QStringLiteral("stone"),  QStringLiteral("star"),    QStringLiteral("silver"),
    QStringLiteral("night"),  QStringLiteral("north"),   QStringLiteral("balant"),
    QStringLiteral("baleth"), QStringLiteral("corino"),  QStringLiteral("Émile"),
    QStringLiteral("king"),   QStringLiteral("kingdom"), QStringLiteral("queen")};

// Enough videos on PostgreSQL for large and small matches; seeding it takes a round trip per
// statement.
constexpr int SeededPostgresVideos = 4000;

// Runs on a seeded catalogue of the backend named by the parameter. `indexed_` searches
// through the in-memory index, `plain_` through the database alone; `writer_` is another
// connection that changes the catalogue, as another serving thread does (it shares the index).
// Changes from outside the process (`plain_`, the import command) are found once
// TSearchIndex::MaxForeignChangeDelay has passed.
class CatalogueSearchReference : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        QString problem;
        bool skip = false;
        database_ = cattest::NewDatabase(QString::fromLatin1(GetParam()), problem, skip);
        if (database_.isEmpty() && skip)
            GTEST_SKIP() << problem.toStdString();
        ASSERT_FALSE(database_.isEmpty()) << problem.toStdString();
        const TDatabaseLocation location = TDatabaseLocation::Parse(database_);
        writer_ = std::make_unique<TCatalogueStore>(location);
        writer_->Migrate();
        Seed(location.Kind == TDatabaseLocation::TKind::SQLite ? SeededVideos
                                                               : SeededPostgresVideos);
        plain_ = std::make_unique<TCatalogueStore>(location);
        indexed_ = std::make_unique<TCatalogueStore>(location);
        index_ = std::make_shared<TSearchIndex>();
        indexed_->UseSearchIndex(index_);
        writer_->UseSearchIndex(index_);
        OpenReference(location);
    }
    void TearDown() override {
        indexed_.reset();
        plain_.reset();
        writer_.reset();
        reference_.close();
        reference_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("reference"));
    }

    void Seed(int count) {
        std::mt19937 random(7);
        const auto pick = [&random](int from, int to) {
            return std::uniform_int_distribution<int>(from, to)(random);
        };
        writer_->InTransaction([&] {
            for (int n = 0; n < count; ++n) {
                TNewVideo video;
                QStringList words;
                for (int w = pick(1, 3); w > 0; --w)
                    words << Vocabulary[pick(0, static_cast<int>(Vocabulary.size()) - 1)];
                // Most titles end in a word of their own, so that "s" matches nearly all.
                if (pick(0, 9) > 0)
                    words << QStringLiteral("saga");
                video.Title = words.join(n % 3 ? u' ' : u'-');
                video.Year = pick(0, 1) ? pick(1990, 1999) : 0; // many ties
                video.Rating = pick(0, 10);
                video.Record.Links = {QStringLiteral("http://host/?d=%1").arg(n)};
                video.Record.ImdbId = QString::number(n);
                video.Record.Quality = n % 2 ? QStringLiteral("DVD Rip") : QString();
                video.Record.Lang = n % 5 ? QStringLiteral("English") : QStringLiteral("Spanish");
                writer_->Add(video);
            }
            for (int n = 0; n < count / 8; ++n)
                writer_->CountPlay(pick(1, count));
        });
    }

    void OpenReference(const TDatabaseLocation& location) {
        if (location.Kind == TDatabaseLocation::TKind::SQLite) {
            reference_ =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reference"));
            reference_.setDatabaseName(location.Path);
        } else {
            reference_ =
                QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("reference"));
            reference_.setHostName(location.Host);
            reference_.setPort(location.Port);
            reference_.setUserName(location.User);
            reference_.setDatabaseName(location.Database);
        }
        ASSERT_TRUE(reference_.open());
    }

    // The ids of the whole result by a scan: every search word starts one of the title's
    // words (the titles hold letters, spaces and dashes only), in the order's columns.
    QList<qint64> Reference(const QString& search, TSortOrder order) {
        static const char* const orders[] = {"id DESC", "plays DESC, id DESC",
                                             "rating DESC, id DESC", "year DESC, id DESC",
                                             "title_key, id"};
        QString sql = QStringLiteral("SELECT id FROM videos WHERE 1 = 1");
        QVariantList values;
        for (const QString& word : TCatalogueStore::SearchWords(search)) {
            sql += QStringLiteral(" AND (' ' || replace(title_key, '-', ' ')) LIKE ?");
            values << QStringLiteral("% ") + word + u'%';
        }
        sql += QStringLiteral(" ORDER BY ") + QLatin1String(orders[static_cast<int>(order)]);
        QSqlQuery query(reference_);
        EXPECT_TRUE(query.prepare(sql));
        for (const QVariant& value : values)
            query.addBindValue(value);
        EXPECT_TRUE(query.exec());
        QList<qint64> ids;
        while (query.next())
            ids << query.value(0).toLongLong();
        return ids;
    }

    void ExpectPagesAsReference(const QString& search) {
        for (int order = 0; order <= 4; ++order) {
            const QList<qint64> all = Reference(search, static_cast<TSortOrder>(order));
            const qint64 total = all.size();
            for (const qint64 start :
                 {qint64{0}, qint64{36}, total / 2, total - 5, total, total + 10}) {
                if (start < 0)
                    continue;
                SCOPED_TRACE(QStringLiteral("search '%1' order %2 start %3 of %4")
                                 .arg(search)
                                 .arg(order)
                                 .arg(start)
                                 .arg(total)
                                 .toStdString());
                const TCataloguePage indexed =
                    indexed_->Find(search, start, 18, static_cast<TSortOrder>(order));
                const TCataloguePage plain =
                    plain_->Find(search, start, 18, static_cast<TSortOrder>(order));
                ASSERT_EQ(indexed.Total, total);
                ASSERT_EQ(plain.Total, total);
                EXPECT_EQ(Ids(indexed), all.mid(start, 18));
                EXPECT_EQ(Ids(plain), all.mid(start, 18));
                // What the index keeps of each video is what the database holds.
                EXPECT_EQ(Fields(indexed), Fields(plain));
            }
        }
    }

    static QList<qint64> Ids(const TCataloguePage& page) {
        QList<qint64> ids;
        for (const TVideoSummary& video : page.Videos)
            ids << video.Id;
        return ids;
    }

    static QStringList Fields(const TCataloguePage& page) {
        QStringList fields;
        for (const TVideoSummary& video : page.Videos)
            fields << QStringList{QString::number(video.Id),
                                  video.Title,
                                  video.ImdbId,
                                  video.Quality,
                                  video.Lang,
                                  QString::number(video.Plays),
                                  QString::number(video.Rating),
                                  QString::number(video.Year)}
                          .join(u'|');
        return fields;
    }

    void Import(const QByteArray& records) {
        const QString path = testenv::MakeTempDir() + QStringLiteral("/videos.txt");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(records);
        file.close();
        const cattest::TCommandResult imported = cattest::RunCatalogue(
            {QStringLiteral("import"), path, QStringLiteral("--db"), database_});
        ASSERT_EQ(imported.ExitCode, 0) << imported.Err.toStdString();
        WaitForeignChangeDelay();
    }

    static void WaitForeignChangeDelay() {
        std::this_thread::sleep_for(TSearchIndex::MaxForeignChangeDelay);
    }

    QString database_;
    std::unique_ptr<TCatalogueStore> writer_;
    std::unique_ptr<TCatalogueStore> plain_;
    std::unique_ptr<TCatalogueStore> indexed_;
    std::shared_ptr<TSearchIndex> index_;
    QSqlDatabase reference_;
};

// No search, one-letter prefixes (more matches than one search keeps), longer prefixes,
// whole words, a word that is also the start of another, two words, case and accents, and
// searches without a match.
const char* const Searches[] = {"",      "s",     "b",           "st",    "sto",
                                "bale",  "kingd", "king",        "ocean", "river ni",
                                "QUEEN", "émile", "Storm-Stone", "zz",    "ocean zz"};

TEST_P(CatalogueSearchReference, PagesAreThoseOfAPlainQuery) {
    if (QString::fromLatin1(GetParam()) == u"sqlite") {
        ASSERT_GT(Reference(QStringLiteral("s"), TSortOrder::AddedRecently).size(),
                  TCatalogueStore::MaxCachedMatches)
            << "the fixture must hold a search with more matches than are kept";
    }
    for (const char* search : Searches)
        ExpectPagesAsReference(QString::fromUtf8(search));
}

TEST_P(CatalogueSearchReference, PagesFollowAddsRemovalsImportsAndChanges) {
    // Each search is asked first, so that whatever is kept of it must follow the changes.
    // Large and scattered matches: the index walks the order for the first and picks the
    // page out of the matches' places for the second.
    const QStringList searches = {QString(),
                                  QStringLiteral("s"),
                                  QStringLiteral("ocean"),
                                  QStringLiteral("king"),
                                  QStringLiteral("river ni"),
                                  QStringLiteral("zebra")};
    const auto askAll = [&] {
        for (const QString& search : searches)
            ExpectPagesAsReference(search);
    };
    askAll();
    TNewVideo video;
    video.Title = QStringLiteral("Ocean Kingdom Stone");
    video.Record.Links = {QStringLiteral("http://host/?d=new")};
    const qint64 added = writer_->Add(video);
    askAll();
    ASSERT_TRUE(writer_->Remove(added));
    ASSERT_TRUE(indexed_->Remove(5)); // the searching connection's own change
    askAll();
    ASSERT_TRUE(writer_->SetRating(6, 10));
    ASSERT_TRUE(writer_->SetYear(7, 2099));
    writer_->CountPlay(8);
    writer_->CountPlay(8);
    askAll();
    Import("title:Zebra Ocean\nyear:2000\nrating:3\nhttp://host/?d=z1\n\n"
           "title:Zebra-King saga\nhttp://host/?d=z2\n\ntitle:Known\nhttp://host/?d=1\n");
    askAll();
    // A rolled-back change leaves no trace in what is found.
    EXPECT_THROW(writer_->InTransaction([&] {
        writer_->Remove(9);
        writer_->SetRating(10, 0);
        throw Exception(QStringLiteral("undone"));
    }),
                 Exception);
    askAll();
}

// A change of this process is in the very next search, however soon it comes: each round's
// search follows the add within the time the index would otherwise trust its last reading.
TEST_P(CatalogueSearchReference, OwnChangesAreFoundAtOnce) {
    constexpr int Rounds = 20;
    for (int n = 1; n <= Rounds; ++n) {
        TNewVideo video;
        video.Title = QStringLiteral("Zulu %1").arg(n);
        video.Record.Links = {QStringLiteral("http://host/?d=zulu%1").arg(n)};
        const qint64 added = writer_->Add(video);
        const TCataloguePage page =
            indexed_->Find(QStringLiteral("zulu"), 0, 1, TSortOrder::AddedRecently);
        ASSERT_EQ(page.Total, n);
        EXPECT_EQ(Ids(page), QList<qint64>{added});
    }
}

// Changes made outside the process: found by the searches that start
// MaxForeignChangeDelay after them, without a change of this process to give them away.
TEST_P(CatalogueSearchReference, ChangesOfOtherProcessesAreFoundWithinTheDelay) {
    const QString search = QStringLiteral("ocean");
    ExpectPagesAsReference(search);
    TNewVideo video;
    video.Title = QStringLiteral("Ocean Outsider");
    video.Record.Links = {QStringLiteral("http://host/?d=outside")};
    const qint64 added = plain_->Add(video);
    WaitForeignChangeDelay();
    EXPECT_EQ(Ids(indexed_->Find(search, 0, 1, TSortOrder::AddedRecently)), QList<qint64>{added});
    ASSERT_TRUE(plain_->SetRating(added, 10));
    ASSERT_TRUE(plain_->Remove(1));
    WaitForeignChangeDelay();
    ExpectPagesAsReference(search);
}

// While another thread loads the index (here: holds it as a load does), searches do not wait
// for it: the database answers them, exactly.
TEST_P(CatalogueSearchReference, SearchesDuringALoadAreAnsweredByTheDatabase) {
    {
        std::unique_lock loading(index_->UpdateLock());
        index_->SetLoading(true);
        ExpectPagesAsReference(QStringLiteral("s"));
        ExpectPagesAsReference(QStringLiteral("river ni"));
        EXPECT_FALSE(index_->Loaded());
        index_->SetLoading(false);
    }
    ExpectPagesAsReference(QStringLiteral("river ni"));
    EXPECT_TRUE(index_->Loaded());
}

// More changes than the index takes one by one: it is loaded again and stays exact.
TEST_P(CatalogueSearchReference, ManyChangesReloadTheIndex) {
    ExpectPagesAsReference(QStringLiteral("ri"));
    writer_->InTransaction([&] {
        for (qint64 n = 0; n <= TCatalogueStore::MaxCatchUpChanges; ++n)
            writer_->CountPlay(n % 50 + 1);
    });
    ExpectPagesAsReference(QStringLiteral("ri"));
}

INSTANTIATE_TEST_SUITE_P(Backends, CatalogueSearchReference,
                         testing::Values("sqlite", "postgresql"));

} // namespace
