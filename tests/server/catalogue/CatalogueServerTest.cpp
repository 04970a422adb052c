/*
 * Drives a running catalogue server process over SOAP and plain GET, and the catalogue
 * command-line tool, and checks registration, recognition of a known set of links, paging, the
 * five sort orders, searching, the faults for bad requests, keeping data across a restart, the
 * registration limit and the service description. The parameterised fixture makes a fresh database
 * of the backend named by the parameter and starts a server on it. Its helpers wrap each
 * operation, so that a test reads as calls and expected answers. Commands run through
 * cattest::RunCatalogue against the same database while the server runs, so several tests also
 * check that the server sees changes made by another process. The two unparameterised tests start
 * their own servers on SQLite files in temporary directories.
 */
#include "server/catalogue/CatalogueTestServer.h"
#include "soap/ESoapFault.h"
#include "soap/TSoapMessage.h"
#include "soap/TSoapTransport.h"
#include "soap/TSoapWriter.h"

#include <QSet>
#include <QUrl>
#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <thread>

namespace {

// Namespace of every operation sent here; a request in another namespace gets a fault, as the
// "wrong namespace" case checks.
const QString Namespace = QStringLiteral("urn:tavilon");

// Returns an AssertionResult rather than a bool, so that a failure prints the whole text next to
// the part it lacks.
testing::AssertionResult Contains(const std::string& text, const std::string& part) {
    if (text.find(part) != std::string::npos)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "\"" << text << "\" lacks \"" << part << "\"";
}

// Builds the lines of a registration: six key lines in a fixed order, then the links. The `file`
// line is empty by default; OrdersPagesAndSearches fills it with names such as "Alpha.1999.avi",
// from which the year of a video is expected to come.
QStringList Record(const QString& imdbId, const QStringList& links, const QString& file = {}) {
    QStringList lines = {QStringLiteral("password:pw"),  QStringLiteral("size:700 MB"),
                         QStringLiteral("file:") + file, QStringLiteral("quality:DVD Rip"),
                         QStringLiteral("lang:Spanish"), QStringLiteral("imdbid:") + imdbId};
    // Keys come before links. The plain GET of a video (see RegisterCheckAndFetchAVideo) hands
    // back only the password line and the links, so the other key lines must not be echoed.
    return lines + links;
}

// Runs against a fresh catalogue of the backend named by the parameter.
class CatalogueServerTest : public testing::TestWithParam<const char*> {
protected:
    // An empty database name with `skip` set skips the test with the reason given; an empty name
    // without it fails the test.
    void SetUp() override {
        QString problem;
        bool skip = false;
        database_ = cattest::NewDatabase(QString::fromLatin1(GetParam()), problem, skip);
        if (database_.isEmpty() && skip)
            GTEST_SKIP() << problem.toStdString();
        ASSERT_FALSE(database_.isEmpty()) << problem.toStdString();
        Start();
    }

    // Kept apart from SetUp so that KeepsTheCatalogueAcrossARestart can start a second server on
    // the same database_, replacing server_ and endpoint_. An empty Url means the process did not
    // come up; its standard error is shown.
    void Start() {
        server_ = cattest::StartServer(database_);
        ASSERT_FALSE(server_->Url().isEmpty()) << server_->StandardError().toStdString();
        endpoint_ = server_->Url() + cattest::EndpointPath;
    }

    // Every SOAP call of the fixture goes out with the same second argument, "x".
    TSoapHttpAnswer Post(const QByteArray& body) {
        return TSoapTransport::Post(endpoint_, QStringLiteral("x"), body);
    }

    // The "return" of a successful call.
    TSoapValue Call(const QString& operation, const TSoapParameters& parameters, TSoapType type) {
        // The fault is thrown before the status and element name are checked, so a faulting call
        // ends the test with the fault's message. Otherwise the body element must be named after
        // the operation plus "Response", and its first child is decoded as "return" of the given
        // type.
        const TSoapHttpAnswer answer = Post(TSoapWriter::Request(Namespace, operation, parameters));
        const TSoapMessage message = TSoapMessage::Parse(answer.Body);
        message.ThrowIfFault();
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(message.BodyElement().Name, operation + QStringLiteral("Response"));
        return message.Decode(message.BodyElement().Children.at(0), type, QStringLiteral("return"));
    }

    // The fault string of a call that must fail, with its HTTP status.
    QString FaultOf(const QByteArray& body, long expectedStatus = 500) {
        // Defaults to status 500; only the oversized body expects 413. Without a fault,
        // ADD_FAILURE records a failure and the empty string returned also makes the caller's
        // Contains check fail.
        const TSoapHttpAnswer answer = Post(body);
        EXPECT_EQ(answer.Status, expectedStatus);
        try {
            TSoapMessage::Parse(answer.Body).ThrowIfFault();
        } catch (const ESoapFault& fault) {
            return fault.FaultString();
        }
        ADD_FAILURE() << "no fault: " << answer.Body.toStdString();
        return QString();
    }

    // The answer's first entry is the total number of matches; each further entry is one video as
    // title, IMDb id, id, quality and language joined by "@@@". For example, "The Big
    // Lake@@@0123456@@@1@@@DVD Rip@@@Spanish" is video 1. `type` picks one of the sort orders 0 to
    // 4.
    QStringList GetVideos(qint64 start, qint64 limit, const QString& search, qint64 type) {
        return Call(QStringLiteral("getvideos"),
                    {{QStringLiteral("start"), TSoapValue::Long(start)},
                     {QStringLiteral("limit"), TSoapValue::Long(limit)},
                     {QStringLiteral("search"), TSoapValue::String(search)},
                     {QStringLiteral("type"), TSoapValue::Long(type)}},
                    TSoapType::StringArray)
            .Items;
    }

    // Gives the video's id as text. For a set of links already known, it is the id of the first
    // registration.
    QString Register(const QString& title, const QStringList& lines) {
        return Call(QStringLiteral("registervideo"),
                    {{QStringLiteral("title"), TSoapValue::String(title)},
                     {QStringLiteral("links"), TSoapValue::StringArray(lines)}},
                    TSoapType::String)
            .Text;
    }

    // True when the set of links is known. As OrdersPagesAndSearches relies on, each call also
    // counts a play of that video.
    bool Check(const QStringList& lines) {
        return Call(QStringLiteral("checkvideo"),
                    {{QStringLiteral("links"), TSoapValue::StringArray(lines)}}, TSoapType::Boolean)
            .Flag;
    }

    QString database_;
    QString endpoint_;
    std::unique_ptr<testenv::TServerProcess> server_;
};

// On a fresh database the first video gets id 1.
TEST_P(CatalogueServerTest, RegisterCheckAndFetchAVideo) {
    const QStringList links = {QStringLiteral("http://fh/?d=B"), QStringLiteral("http://fh/?d=A")};
    const QString id =
        Register(QStringLiteral("The Big Lake"), Record(QStringLiteral("0123456"), links));
    EXPECT_EQ(id, QStringLiteral("1"));

    // The same set of links in another order, with other key lines, is the same video; a
    // second registration keeps its id.
    EXPECT_TRUE(
        Check({QStringLiteral("password:"), QStringLiteral("size:1 MB"), links[1], links[0]}));
    // One link of the two is not the same video, and key lines without any link match nothing.
    EXPECT_FALSE(Check({QStringLiteral("password:pw"), links[0]}));
    EXPECT_FALSE(Check({QStringLiteral("password:pw")}));
    // The second registration, with another title and IMDb id, keeps the first id. The page below
    // still shows the first title and IMDb id, so that registration changed neither.
    EXPECT_EQ(Register(QStringLiteral("Again"), Record(QStringLiteral("1"), links)), id);

    // The plain GET by id answers with the password line and the links, in the order first
    // registered, each ending in CRLF.
    const TSoapHttpAnswer lines = TSoapTransport::Get(endpoint_ + QStringLiteral("?id=") + id);
    EXPECT_EQ(lines.Status, 200);
    EXPECT_EQ(lines.Body, QByteArray("password:pw\r\nhttp://fh/?d=B\r\nhttp://fh/?d=A\r\n"));

    // Total "1", then the one video. The third field is its id, not a count of plays.
    const QStringList page = GetVideos(0, 18, QString(), 0);
    EXPECT_EQ(page,
              QStringList({QStringLiteral("1"),
                           QStringLiteral("The Big Lake@@@0123456@@@1@@@DVD Rip@@@Spanish")}));
}

// Six clients register at once (some the same links) while two read: no call fails, every new
// set of links gets its own id and the same set always the same one.
TEST_P(CatalogueServerTest, ConcurrentRegistrationsAndReadsAllSucceed) {
    constexpr int kWriters = 6;
    constexpr int kReaders = 2;
    constexpr int kVideosPerWriter = 25;
    // `failures` is atomic because every thread may add to it. `firstFailure` is written only
    // under `mutex` and only by the first failing call, so the message shown is that of the
    // earliest failure.
    std::atomic<int> failures{0};
    std::atomic<int> writersLeft{kWriters};
    std::string firstFailure;
    std::mutex mutex;
    // Each writer appends only to its own list, so no lock is needed; the lists are read only
    // after every thread has joined.
    std::vector<QStringList> ids(kWriters);
    const auto fail = [&](const std::string& what) {
        std::lock_guard guard(mutex);
        if (failures++ == 0)
            firstFailure = what;
    };
    // Unlike Call, this checks neither status nor element name. It only throws on a fault, so that
    // each thread's catch counts the failure.
    const auto call = [&](const QString& operation, const TSoapParameters& parameters) {
        const TSoapHttpAnswer answer = Post(TSoapWriter::Request(Namespace, operation, parameters));
        const TSoapMessage message = TSoapMessage::Parse(answer.Body);
        message.ThrowIfFault();
        return message;
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < kVideosPerWriter; ++i) {
                // Every fifth registration is of links all writers register.
                const QString key = i % 5 == 0 ? QStringLiteral("shared%1").arg(i)
                                               : QStringLiteral("w%1v%2").arg(w).arg(i);
                try {
                    const TSoapMessage answer = call(
                        QStringLiteral("registervideo"),
                        {{QStringLiteral("title"), TSoapValue::String(key)},
                         {QStringLiteral("links"),
                          TSoapValue::StringArray(Record(
                              QStringLiteral("1"), {QStringLiteral("http://fh/?d=") + key}))}});
                    // The "return" is decoded as in Call; its text is this registration's id.
                    ids[w].append(answer
                                      .Decode(answer.BodyElement().Children.at(0),
                                              TSoapType::String, QStringLiteral("return"))
                                      .Text);
                } catch (const std::exception& error) {
                    fail(error.what());
                    // An empty id keeps ids[w][i] in step with i, so the comparison after the join
                    // still lines up.
                    ids[w].append(QString());
                }
            }
            // When this reaches zero, the readers stop their loops.
            --writersLeft;
        });
    for (int r = 0; r < kReaders; ++r)
        threads.emplace_back([&] {
            // Until the last writer has ended, each reader asks a first page in order 1 and checks
            // the link of "shared0". That check also counts plays while registrations go on.
            while (writersLeft > 0) {
                try {
                    call(QStringLiteral("getvideos"),
                         {{QStringLiteral("start"), TSoapValue::Long(0)},
                          {QStringLiteral("limit"), TSoapValue::Long(18)},
                          {QStringLiteral("search"), TSoapValue::String(QString())},
                          {QStringLiteral("type"), TSoapValue::Long(1)}});
                    call(QStringLiteral("checkvideo"),
                         {{QStringLiteral("links"),
                           TSoapValue::StringArray({QStringLiteral("http://fh/?d=shared0")})}});
                } catch (const std::exception& error) {
                    fail(error.what());
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0) << firstFailure;
    // Worked numbers: with 25 registrations per writer, i = 0, 5, 10, 15 and 20 are shared, so
    // each writer has 20 links of its own. The shared ids must equal writer 0's, and the own ones
    // must all differ, 6 × (25 − 5) = 120 of them.
    QSet<QString> distinct;
    for (int i = 0; i < kVideosPerWriter; ++i)
        for (int w = 0; w < kWriters; ++w) {
            if (i % 5 == 0)
                EXPECT_EQ(ids[w][i], ids[0][i]) << i;
            else
                distinct.insert(ids[w][i]);
        }
    EXPECT_EQ(distinct.size(), kWriters * (kVideosPerWriter - kVideosPerWriter / 5));
}

TEST_P(CatalogueServerTest, OrdersPagesAndSearches) {
    // Titles, years from the file names; plays counted by checkvideo.
    const struct {
        const char* title;
        const char* file;
        int plays;
    } videos[] = {{"Zeta Spider-Man", "Zeta.2001.avi", 0},
                  {"alpha Ocean's Eleven", "Alpha.1999.avi", 2},
                  {"Beta \"Quoted\"", "Beta.2010.avi", 1},
                  {"Gamma", "Gamma.avi", 0}};
    // On the fresh database, ids 1 to 4 follow the order of registration. Each video gets its own
    // link and its number as IMDb id.
    int n = 0;
    for (const auto& video : videos) {
        const QStringList links = {QStringLiteral("http://fh/%1").arg(++n)};
        Register(QString::fromUtf8(video.title),
                 Record(QString::number(n), links, QString::fromLatin1(video.file)));
        for (int play = 0; play < video.plays; ++play)
            Check(links);
    }
    // A separate process rates video 4 ("Gamma") 9. All the others keep rating 0.
    ASSERT_EQ(cattest::RunCatalogue({QStringLiteral("rate"), QStringLiteral("4"),
                                     QStringLiteral("9"), QStringLiteral("--db"), database_})
                  .ExitCode,
              0);
    // Drops the total at the front and keeps the third field of each entry, the id, joined by
    // commas.
    const auto ids = [](const QStringList& page) {
        QStringList result;
        for (const QString& entry : page.mid(1))
            result.append(entry.section(QStringLiteral("@@@"), 2, 2));
        return result.join(u',');
    };
    // Derivation of the expected ids. Order 0 is newest first: 4,3,2,1. Order 1 is by plays: Alpha
    // 2 (id 2), Beta 1 (id 3), then the 0-play ties by id descending, 4 and 1. Order 2 is by
    // rating: Gamma 9 first, then the ties 3,2,1. Order 3 is by year: 2010, 2001, 1999, then Gamma
    // with no year. Order 4 is by title regardless of case: alpha, Beta, Gamma, Zeta.
    const struct {
        qint64 type;
        const char* ids;
    } orders[] = {{0, "4,3,2,1"}, {1, "2,3,4,1"}, {2, "4,3,2,1"}, {3, "3,1,2,4"}, {4, "2,3,4,1"}};
    for (const auto& order : orders) {
        const QStringList page = GetVideos(0, 10, QString(), order.type);
        // The total is 4 in every order.
        EXPECT_EQ(page.value(0), QStringLiteral("4"));
        EXPECT_EQ(ids(page).toStdString(), order.ids) << "order " << order.type;
    }
    // Pages: start and limit; a start past the end gives the total alone; the limit is capped.
    EXPECT_EQ(ids(GetVideos(1, 2, QString(), 0)), QStringLiteral("3,2"));
    // Start 10 lies past the 4 videos, so the answer is the total alone.
    EXPECT_EQ(GetVideos(10, 2, QString(), 0), QStringList({QStringLiteral("4")}));
    // A negative start is read as the first, and the huge limit still yields the total plus all
    // four videos: 5 entries.
    EXPECT_EQ(GetVideos(-5, 100000, QString(), 0).size(), 5);
    // A limit of 0 gives the total alone.
    EXPECT_EQ(GetVideos(0, 0, QString(), 0), QStringList({QStringLiteral("4")}));

    // Plain words, prefixes, no regard to case; query syntax is literal text.
    const struct {
        // Each search word must begin a word of the same title, in any order. So "ocean zeta"
        // finds nothing while "eleven alpha" finds Alpha. "NOT" is matched as a word, not taken as
        // an operator. A lone quote finds every video, as an empty search does.
        const char* search;
        const char* ids;
    } searches[] = {{"  ocean  ", "2"},
                    {"OCEAN'S", "2"},
                    {"Spider-Man", "1"},
                    {"spi", "1"},
                    {"\"", "4,3,2,1"},
                    {"\"quoted", "3"},
                    {"ocean zeta", ""},
                    {"eleven alpha", "2"},
                    {"NOT gamma", ""},
                    {"gam*", "4"},
                    {"'; DROP TABLE videos; --", ""},
                    {"", "4,3,2,1"}};
    for (const auto& search : searches) {
        const QStringList page = GetVideos(0, 10, QString::fromUtf8(search.search), 0);
        EXPECT_EQ(ids(page).toStdString(), search.ids) << search.search;
        // With fewer than 10 matches, the total equals the number of videos on the page.
        EXPECT_EQ(page.value(0).toInt(), page.size() - 1) << search.search;
    }
    // The catalogue still holds four videos after the search that looks like a statement.
    EXPECT_EQ(GetVideos(0, 10, QString(), 0).value(0), QStringLiteral("4"));
}

TEST_P(CatalogueServerTest, SearchesFollowChangesMadeByOtherProcesses) {
    Register(QStringLiteral("Gamma One"),
             Record(QStringLiteral("1"), {QStringLiteral("http://fh/g1")}));
    Register(QStringLiteral("Gamma Two"),
             Record(QStringLiteral("2"), {QStringLiteral("http://fh/g2")}));
    // Titles of the "gamma" matches, taken from the first field of each entry.
    const auto titles = [&](qint64 type) {
        QStringList result;
        for (const QString& entry : GetVideos(0, 10, QStringLiteral("gamma"), type).mid(1))
            result.append(entry.section(QStringLiteral("@@@"), 0, 0));
        return result;
    };
    // Both videos have rating 0, so the tie goes by id descending: Two (id 2) before One (id 1).
    EXPECT_EQ(titles(2), QStringList({QStringLiteral("Gamma Two"), QStringLiteral("Gamma One")}));
    // Another process rates video 1 eight. The next search must order by the new rating.
    ASSERT_EQ(cattest::RunCatalogue({QStringLiteral("rate"), QStringLiteral("1"),
                                     QStringLiteral("8"), QStringLiteral("--db"), database_})
                  .ExitCode,
              0);
    // After the new rating, One comes first.
    EXPECT_EQ(titles(2), QStringList({QStringLiteral("Gamma One"), QStringLiteral("Gamma Two")}));
    ASSERT_EQ(
        cattest::RunCatalogue({QStringLiteral("add"), QStringLiteral("--title"),
                               QStringLiteral("Gamma Three"), QStringLiteral("--link"),
                               QStringLiteral("http://fh/g3"), QStringLiteral("--db"), database_})
            .ExitCode,
        0);
    // The video added by another process is the newest, so it leads order 0.
    EXPECT_EQ(titles(0), QStringList({QStringLiteral("Gamma Three"), QStringLiteral("Gamma Two"),
                                      QStringLiteral("Gamma One")}));
    // The check counts one play for Gamma Two, which puts it first in order 1.
    EXPECT_TRUE(Check({QStringLiteral("http://fh/g2")}));
    EXPECT_EQ(titles(1).value(0), QStringLiteral("Gamma Two"));
}

TEST_P(CatalogueServerTest, BadRequestsGetFaultsWithAClearString) {
    // Wraps raw body XML in a SOAP 1.1 envelope, so that cases can send what TSoapWriter would
    // never write.
    const auto envelope = [](const QString& inner) {
        return (QStringLiteral("<?xml version=\"1.0\"?><e:Envelope "
                               "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                               "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                               "xmlns:enc=\"http://schemas.xmlsoap.org/soap/encoding/\"><e:Body>") +
                inner + QStringLiteral("</e:Body></e:Envelope>"))
            .toUtf8();
    };
    // The three parameters after "start", well formed. getvideos(start, goodParameters) therefore
    // varies only "start", and each fault can be pinned on that one parameter.
    const QString goodParameters =
        QStringLiteral("<limit xsi:type=\"xsd:long\">5</limit><search xsi:type=\"xsd:string\"/>"
                       "<type xsi:type=\"xsd:long\">0</type>");
    const auto getvideos = [&](const QString& start, const QString& rest) {
        return envelope(QStringLiteral("<m:getvideos xmlns:m=\"urn:tavilon\">") + start + rest +
                        QStringLiteral("</m:getvideos>"));
    };
    const auto registration = [&](const QString& title, const QStringList& lines) {
        return TSoapWriter::Request(Namespace, QStringLiteral("registervideo"),
                                    {{QStringLiteral("title"), TSoapValue::String(title)},
                                     {QStringLiteral("links"), TSoapValue::StringArray(lines)}});
    };
    const QStringList links = {QStringLiteral("http://fh/1")};
    // Each body must get a fault whose string contains the given text. Both documents with a
    // DOCTYPE are refused for the declaration itself, whatever entities they declare. The
    // registration cases check the record's own rules: links present, an IMDb id of digits only,
    // no "@@@" in the title and no line break inside a line.
    const struct {
        const char* name;
        QByteArray body;
        const char* fault;
    } cases[] = {
        {"malformed XML", "<e:Envelope><e:Body>", "Malformed SOAP message"},
        {"not an envelope", "<?xml version=\"1.0\"?><a/>", "not a SOAP 1.1 Envelope"},
        {"entity declarations",
         "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
         "\"&a;&a;&a;&a;&a;&a;&a;\">]><e:Envelope "
         "xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>&b;</e:Body></e:Envelope>",
         "document type declarations"},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
         "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>&x;"
         "</e:Body></e:Envelope>",
         "document type declarations"},
        {"unknown operation", envelope(QStringLiteral("<m:dropall xmlns:m=\"urn:tavilon\"/>")),
         "The operation \"dropall\" is unknown"},
        {"wrong namespace", envelope(QStringLiteral("<m:getvideos xmlns:m=\"urn:other\"/>")),
         "in the namespace \"urn:other\" is unknown"},
        {"missing parameter", getvideos(QString(), goodParameters),
         "The parameter \"start\" of getvideos is missing"},
        {"missing type", getvideos(QStringLiteral("<start>0</start>"), goodParameters),
         "The parameter \"start\" must be xsd:long, not no xsi:type"},
        {"wrong type",
         getvideos(QStringLiteral("<start xsi:type=\"xsd:string\">0</start>"), goodParameters),
         "The parameter \"start\" must be xsd:long, not \"string\""},
        {"not a number",
         getvideos(QStringLiteral("<start xsi:type=\"xsd:long\">ten</start>"), goodParameters),
         "The parameter \"start\" \"ten\" is not an xsd:long"},
        {"unknown order",
         getvideos(QStringLiteral("<start xsi:type=\"xsd:long\">0</start>"),
                   QStringLiteral("<limit xsi:type=\"xsd:long\">5</limit><search "
                                  "xsi:type=\"xsd:string\"/><type xsi:type=\"xsd:long\">7</type>")),
         "The sort order 7 is unknown"},
        {"array expected",
         TSoapWriter::Request(Namespace, QStringLiteral("checkvideo"),
                              {{QStringLiteral("links"), TSoapValue::String("x")}}),
         "must be an array of xsd:string"},
        {"no links", registration(QStringLiteral("T"), Record(QStringLiteral("1"), {})),
         "The record has no links"},
        {"empty imdbid", registration(QStringLiteral("T"), Record(QString(), links)),
         "The record has no IMDb id"},
        {"imdbid with letters",
         registration(QStringLiteral("T"), Record(QStringLiteral("tt01"), links)),
         "The IMDb id \"tt01\" is not made of digits only"},
        {"separator in title",
         registration(QStringLiteral("A@@@B"), Record(QStringLiteral("1"), links)),
         "must not contain \"@@@\""},
        {"line break in a line",
         registration(QStringLiteral("T"),
                      Record(QStringLiteral("1"), {QStringLiteral("http://a\r\nhttp://b")})),
         "holds a line break"},
    };
    // Every case is expected with status 500.
    for (const auto& badCase : cases)
        EXPECT_TRUE(Contains(FaultOf(badCase.body).toStdString(), badCase.fault)) << badCase.name;

    // A body of over 2 MiB, twice the 1048576-byte limit named in the fault, must get status 413.
    const QByteArray huge = getvideos(QStringLiteral("<start xsi:type=\"xsd:long\">0</start>"),
                                      QString(2 * 1024 * 1024, u'x'));
    EXPECT_TRUE(Contains(FaultOf(huge, 413).toStdString(), "larger than 1048576 bytes"));

    // The plain GET: 400 with a reason, 404 for unknown ids and paths.
    const struct {
        // Status 400 for an id that is not a number, is negative, empty, missing, or too large for
        // 64 bits. Status 404 for a well-formed id with no video.
        const char* query;
        long status;
    } gets[] = {{"?id=abc", 400},
                {"?id=-1", 400},
                {"?id=", 400},
                {"", 400},
                {"?id=99999999999999999999", 400},
                {"?id=42", 404}};
    for (const auto& get : gets)
        EXPECT_EQ(TSoapTransport::Get(endpoint_ + QString::fromLatin1(get.query)).Status,
                  get.status)
            << get.query;
    // A path other than the endpoint gets 404.
    EXPECT_EQ(TSoapTransport::Get(server_->Url() + QStringLiteral("/other.php")).Status, 404);

    // Still serving after all of it.
    EXPECT_EQ(GetVideos(0, 5, QString(), 0), QStringList({QStringLiteral("0")}));
}

TEST_P(CatalogueServerTest, KeepsTheCatalogueAcrossARestart) {
    const QString id = Register(QStringLiteral("Kept"),
                                Record(QStringLiteral("77"), {QStringLiteral("http://fh/k")}));
    // The server must stop with exit code 0 before a new one is started on the same database.
    ASSERT_EQ(server_->Stop(), 0);
    Start();
    EXPECT_EQ(TSoapTransport::Get(endpoint_ + QStringLiteral("?id=") + id).Body,
              QByteArray("password:pw\r\nhttp://fh/k\r\n"));
    EXPECT_TRUE(Check({QStringLiteral("http://fh/k")}));
}

TEST_P(CatalogueServerTest, AdministrationCommands) {
    const QStringList db = {QStringLiteral("--db"), database_};
    // The "tt" before the IMDb id is not stored; the list below shows "0099". The new id is
    // printed alone on a line.
    const cattest::TCommandResult added = cattest::RunCatalogue(
        QStringList{QStringLiteral("add"), QStringLiteral("--title"), QStringLiteral("Added"),
                    QStringLiteral("--imdb"), QStringLiteral("tt0099"), QStringLiteral("--link"),
                    QStringLiteral("http://fh/1"), QStringLiteral("--link"),
                    QStringLiteral("http://fh/2")} +
        db);
    ASSERT_EQ(added.ExitCode, 0) << added.Err.toStdString();
    EXPECT_EQ(added.Out, QStringLiteral("1\n"));
    // A video without any link is refused with exit code 2.
    EXPECT_EQ(cattest::RunCatalogue(QStringList{QStringLiteral("add"), QStringLiteral("--title"),
                                                QStringLiteral("No links")} +
                                    db)
                  .ExitCode,
              2);

    const QString importFile = testenv::MakeTempDir() + QStringLiteral("/videos.txt");
    QFile file(importFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Lines starting with "#" are skipped and a blank line ends a record. The third record gives
    // the links of "Added" in another order, so it counts as known, not added.
    file.write("# two videos\ntitle:First\nyear:1990\nimdbid:5\nhttp://fh/a\n\n"
               "title:Second\nrating:7\nhttp://fh/b\nhttp://fh/c\n\ntitle:Added "
               "again\nhttp://fh/2\nhttp://fh/1\n");
    file.close();
    const cattest::TCommandResult imported =
        cattest::RunCatalogue(QStringList{QStringLiteral("import"), importFile} + db);
    ASSERT_EQ(imported.ExitCode, 0) << imported.Err.toStdString();
    EXPECT_EQ(imported.Out, QStringLiteral("2 added, 1 known already\n"));

    // A bad record in the middle: nothing of the file is added.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The rating 11 of the middle record makes the command exit with 1, and neither "Good" record
    // is added: the list below still has three lines.
    file.write("title:Good one\nhttp://fh/g1\n\ntitle:Bad\nrating:11\nhttp://fh/bad\n\n"
               "title:Good two\nhttp://fh/g2\n");
    file.close();
    const cattest::TCommandResult refused =
        cattest::RunCatalogue(QStringList{QStringLiteral("import"), importFile} + db);
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_TRUE(Contains(refused.Err.toStdString(), "rating"));

    // Tab-separated: id, title, IMDb id, two empty fields, plays, rating and year. For "Second",
    // the rating 7 from the file shows in the seventh column.
    const QStringList listed = cattest::RunCatalogue(QStringList{QStringLiteral("list")} + db)
                                   .Out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0], QStringLiteral("1\tAdded\t0099\t\t\t0\t0\t0"));
    EXPECT_EQ(listed[1], QStringLiteral("2\tFirst\t5\t\t\t0\t0\t1990"));
    EXPECT_EQ(listed[2], QStringLiteral("3\tSecond\t\t\t\t0\t7\t0"));

    // The first removal of id 2 succeeds (0); the second finds nothing (1).
    EXPECT_EQ(cattest::RunCatalogue(QStringList{QStringLiteral("remove"), QStringLiteral("2")} + db)
                  .ExitCode,
              0);
    EXPECT_EQ(cattest::RunCatalogue(QStringList{QStringLiteral("remove"), QStringLiteral("2")} + db)
                  .ExitCode,
              1);
    // A rating of 11 is out of range and is refused with exit code 2.
    EXPECT_EQ(
        cattest::RunCatalogue(
            QStringList{QStringLiteral("rate"), QStringLiteral("1"), QStringLiteral("11")} + db)
            .ExitCode,
        2);
    // Two videos are left, and the removed "First" is no longer found by a search.
    EXPECT_EQ(GetVideos(0, 10, QString(), 0).value(0), QStringLiteral("2"));
    EXPECT_EQ(GetVideos(0, 10, QStringLiteral("first"), 0), QStringList({QStringLiteral("0")}));
    // Help needs no database and exits with 0.
    const cattest::TCommandResult help =
        cattest::RunCatalogue({QStringLiteral("add"), QStringLiteral("--help")});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(Contains(help.Out.toStdString(), "--link"));
}

// Registrations beyond the limit of an address get a fault that names the limit; other calls
// go on. Loopback counts only when asked (the client and the tests run there).
TEST(CatalogueRegistrationLimit, RefusesRegistrationsBeyondTheLimitNamingIt) {
    // With a limit of 3 per address, five registrations of distinct links are sent. When loopback
    // counts, the last 5 − 3 = 2 get a fault; when it does not, none does.
    for (const bool limitLoopback : {true, false}) {
        QStringList arguments = {QStringLiteral("serve"), QStringLiteral("--db"),
                                 QStringLiteral("sqlite:") +
                                     testenv::MakeTempDir(QStringLiteral("limit")) +
                                     QStringLiteral("/c.sqlite"),
                                 QStringLiteral("--register-limit"), QStringLiteral("3")};
        if (limitLoopback)
            arguments << QStringLiteral("--limit-loopback");
        testenv::TServerProcess server(QStringLiteral("tavilon-catalogue"), arguments);
        ASSERT_FALSE(server.Url().isEmpty());
        const QString endpoint = server.Url() + cattest::EndpointPath;
        QStringList faults;
        for (int i = 0; i < 5; ++i) {
            const QByteArray request = TSoapWriter::Request(
                Namespace, QStringLiteral("registervideo"),
                {{QStringLiteral("title"), TSoapValue::String(QStringLiteral("T%1").arg(i))},
                 {QStringLiteral("links"),
                  TSoapValue::StringArray(
                      Record(QStringLiteral("1"), {QStringLiteral("http://fh/?d=%1").arg(i)}))}});
            try {
                TSoapMessage::Parse(
                    TSoapTransport::Post(endpoint, QStringLiteral("x"), request).Body)
                    .ThrowIfFault();
            } catch (const ESoapFault& fault) {
                faults << fault.FaultString();
            }
        }
        if (limitLoopback) {
            ASSERT_EQ(faults.size(), 2);
            EXPECT_TRUE(Contains(faults[0].toStdString(), "at most 3 a minute"));
        } else {
            EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
        }
        // A check is still answered once the limit is reached, since the limit covers
        // registrations only.
        const QByteArray check =
            TSoapWriter::Request(Namespace, QStringLiteral("checkvideo"),
                                 {{QStringLiteral("links"),
                                   TSoapValue::StringArray({QStringLiteral("password:"),
                                                            QStringLiteral("http://fh/?d=0")})}});
        EXPECT_NO_THROW(
            TSoapMessage::Parse(TSoapTransport::Post(endpoint, QStringLiteral("x"), check).Body)
                .ThrowIfFault());
    }
}

// The service description names the server by its configured address (or the one it listens
// on), whatever Host header the request carries.
TEST(CatalogueServiceDescription, NamesTheConfiguredAddressNeverTheHostHeader) {
    // Both cases start a server on this one database file.
    const QString database = QStringLiteral("sqlite:") +
                             testenv::MakeTempDir(QStringLiteral("wsdl")) +
                             QStringLiteral("/c.sqlite");
    struct TCase {
        QStringList options;
        QString base; // empty: the address the server listens on
    };
    // The first case has no --public-url, so the expected address is the one the server listens
    // on. The second gives a URL ending in "/" and expects it without that slash, because
    // EndpointPath is appended to it.
    for (const TCase& c : {TCase{{}, {}}, TCase{{QStringLiteral("--public-url"),
                                                 QStringLiteral("https://catalogue.example/")},
                                                QStringLiteral("https://catalogue.example")}}) {
        testenv::TServerProcess server(
            QStringLiteral("tavilon-catalogue"),
            QStringList{QStringLiteral("serve"), QStringLiteral("--db"), database} + c.options);
        ASSERT_FALSE(server.Url().isEmpty()) << server.StandardError().toStdString();
        const QString expected = (c.base.isEmpty() ? server.Url() : c.base) + cattest::EndpointPath;
        const QUrl url(server.Url());
        // A raw HTTP client is used so that the request can carry any Host header.
        httplib::Client client(url.host().toStdString(), url.port());
        // A foreign name, one holding markup and an empty value: each must leave the address as
        // expected, and neither "evil" nor "script" may appear anywhere in the body.
        for (const char* host : {"evil.example", "x\"/><script>alert(1)</script>", ""}) {
            SCOPED_TRACE(host);
            const auto answer =
                client.Get((cattest::EndpointPath + QStringLiteral("?wsdl")).toStdString().c_str(),
                           httplib::Headers{{"Host", host}});
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 200);
            EXPECT_TRUE(Contains(answer->body,
                                 "<soap:address location=\"" + expected.toStdString() + "\"/>"));
            EXPECT_EQ(answer->body.find("evil"), std::string::npos);
            EXPECT_EQ(answer->body.find("script"), std::string::npos);
        }
    }
    // A public URL without a scheme is refused at start with exit code 2.
    const cattest::TCommandResult refused = cattest::RunCatalogue(
        {QStringLiteral("serve"), QStringLiteral("--db"), database, QStringLiteral("--public-url"),
         QStringLiteral("catalogue.example")});
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_TRUE(Contains(refused.Err.toStdString(), "--public-url needs an http://"));
}

INSTANTIATE_TEST_SUITE_P(Backends, CatalogueServerTest, testing::Values("sqlite", "postgresql"));

} // namespace
