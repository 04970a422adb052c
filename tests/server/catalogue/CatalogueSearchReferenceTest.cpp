// Pages of the catalogue's search against a plain reference query on the same seeded file:
// the search's indexes, its kept matches and its other shortcuts must give exactly what a
// scan of the table gives, totals and ties by id included, also after the catalogue changed.
#include "server/catalogue/TCatalogueStore.h"
#include "support/TestEnvironment.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <gtest/gtest.h>
#include <random>

namespace {

// Enough videos that a one-letter search matches more than the store keeps of one search.
constexpr int SeededVideos = 24000;
const QStringList Vocabulary = {
    QStringLiteral("ocean"),  QStringLiteral("river"),   QStringLiteral("storm"),
    QStringLiteral("stone"),  QStringLiteral("star"),    QStringLiteral("silver"),
    QStringLiteral("night"),  QStringLiteral("north"),   QStringLiteral("balant"),
    QStringLiteral("baleth"), QStringLiteral("corino"),  QStringLiteral("Émile"),
    QStringLiteral("king"),   QStringLiteral("kingdom"), QStringLiteral("queen")};

class CatalogueSearchReference : public testing::Test {
protected:
    static void SetUpTestSuite() {
        path_ = testenv::MakeTempDir(QStringLiteral("catalogue-reference")) +
                QStringLiteral("/catalogue.sqlite");
        store_ = new TCatalogueStore(TDatabaseLocation::Parse(QStringLiteral("sqlite:") + path_));
        store_->Migrate();
        std::mt19937 random(7);
        const auto pick = [&random](int from, int to) {
            return std::uniform_int_distribution<int>(from, to)(random);
        };
        store_->InTransaction([&] {
            for (int n = 0; n < SeededVideos; ++n) {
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
                store_->Add(video);
            }
            for (int n = 0; n < 3000; ++n)
                store_->CountPlay(pick(1, SeededVideos));
        });
        reference_ =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reference"));
        reference_.setDatabaseName(path_);
        ASSERT_TRUE(reference_.open());
    }
    static void TearDownTestSuite() {
        delete store_;
        reference_.close();
        reference_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("reference"));
    }

    // The ids of the whole result by a scan: every search word starts one of the title's
    // words (the titles hold letters, spaces and dashes only), in the order's columns.
    static QList<qint64> Reference(const QString& search, TSortOrder order) {
        static const char* const orders[] = {"id DESC", "plays DESC, id DESC",
                                             "rating DESC, id DESC", "year DESC, id DESC",
                                             "title_key, id"};
        QString sql = QStringLiteral("SELECT id FROM videos WHERE 1");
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

    static void ExpectPagesAsReference(const QString& search) {
        for (int order = 0; order <= 4; ++order) {
            const QList<qint64> all = Reference(search, static_cast<TSortOrder>(order));
            const qint64 total = all.size();
            for (const qint64 start : {qint64{0}, qint64{36}, total - 5, total, total + 10}) {
                if (start < 0)
                    continue;
                SCOPED_TRACE(QStringLiteral("search '%1' order %2 start %3 of %4")
                                 .arg(search)
                                 .arg(order)
                                 .arg(start)
                                 .arg(total)
                                 .toStdString());
                const TCataloguePage page =
                    store_->Find(search, start, 18, static_cast<TSortOrder>(order));
                ASSERT_EQ(page.Total, total);
                QList<qint64> ids;
                for (const TVideoSummary& video : page.Videos)
                    ids << video.Id;
                EXPECT_EQ(ids, all.mid(start, 18));
            }
        }
    }

    static QString path_;
    static TCatalogueStore* store_;
    static QSqlDatabase reference_;
};

QString CatalogueSearchReference::path_;
TCatalogueStore* CatalogueSearchReference::store_ = nullptr;
QSqlDatabase CatalogueSearchReference::reference_;

// No search, one-letter prefixes (more matches than one search keeps), longer prefixes,
// whole words, a word that is also the start of another, two words, case and accents, and
// searches without a match.
const char* const Searches[] = {"",      "s",     "b",           "st",    "sto",
                                "bale",  "kingd", "king",        "ocean", "river ni",
                                "QUEEN", "émile", "Storm-Stone", "zz",    "ocean zz"};

TEST_F(CatalogueSearchReference, PagesAreThoseOfAPlainQuery) {
    ASSERT_GT(Reference(QStringLiteral("s"), TSortOrder::AddedRecently).size(),
              TCatalogueStore::MaxCachedMatches)
        << "the fixture must hold a search with more matches than are kept";
    for (const char* search : Searches)
        ExpectPagesAsReference(QString::fromUtf8(search));
}

TEST_F(CatalogueSearchReference, TotalsFollowAddsRemovalsAndChanges) {
    // Each search is asked first, so that whatever it keeps must follow the changes.
    const QStringList searches = {QString(), QStringLiteral("s"), QStringLiteral("ocean"),
                                  QStringLiteral("king")};
    const auto askAll = [&] {
        for (const QString& search : searches)
            ExpectPagesAsReference(search);
    };
    askAll();
    TNewVideo video;
    video.Title = QStringLiteral("Ocean Kingdom Stone");
    video.Record.Links = {QStringLiteral("http://host/?d=new")};
    const qint64 added = store_->Add(video);
    askAll();
    ASSERT_TRUE(store_->Remove(added));
    ASSERT_TRUE(store_->Remove(5));
    askAll();
    ASSERT_TRUE(store_->SetRating(6, 10));
    ASSERT_TRUE(store_->SetYear(7, 2099));
    store_->CountPlay(8);
    askAll();
}

} // namespace
