/*
 * Drives a file-hosting server that runs as its own process through TFileHostProcess, and checks
 * it over HTTP and through its command line. The areas covered are the login form and its token
 * cookie, the /mgr_dl.php relocation to a signed /files address, whole and ranged downloads, the
 * landing page, link checking, the abuse report form, body size bounds, the fault-injection
 * options and the subcommands. The helpers at the top build reproducible content, write it to temp
 * source files, and turn a stored file id into a signed path. Most tests first Add a file and then
 * fetch through SignedPath, because /files refuses addresses that were not signed. The
 * FileHostServer fixture gives each test a freshly started host, and SetUp stops the test at once
 * if that host is not running.
 */
#include "server/filehost/FileHostProcess.h"
#include "server/filehost/FileHostStore.h"
#include "server/filehost/LinkSignature.h"
#include "support/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <arpa/inet.h>
#include <atomic>
#include <ctime>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testenv::TFileHostProcess;

namespace {

// Reproducible pseudo-random bytes: the same size and seed always give the same string, so a test
// can compare what the server sends with a copy rebuilt locally. Each byte is the low eight bits
// of one mt19937 draw.
std::string MakeContent(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string content(size, '\0');
    for (char& c : content)
        c = static_cast<char>(generator());
    return content;
}

// Each call makes a new temp directory, so the source keeps exactly the given name (spaces and
// HTML characters included) and different tests never clash. Open and write results go unchecked.
QString WriteSource(const QString& name, const std::string& content) {
    const QString path = testenv::MakeTempDir(QStringLiteral("source")) + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content.data(), static_cast<qint64>(content.size()));
    return path;
}

// The login token from a Set-Cookie line "user=<token>; ...".
std::string TokenOf(const httplib::Result& result) {
    // Returns empty unless the header starts with "user=" and has a ';' after the token.
    const std::string cookie = result->get_header_value("Set-Cookie");
    if (cookie.rfind("user=", 0) != 0 || cookie.find(';') == std::string::npos)
        return {};
    // Five is the length of "user=". For example, "user=abc; path=/" has its ';' at index 8, so
    // substr(5, 3) gives "abc".
    return cookie.substr(5, cookie.find(';') - 5);
}

// The signed address /mgr_dl.php relocates to for the file `id`, without scheme and host; logs
// in (as "signer", made on first use) to get it.
std::string SignedPath(TFileHostProcess& host, const QString& id) {
    httplib::Client client("127.0.0.1", host.Port());
    // The first login fails on a host that has no "signer" account yet. In that case the account
    // is added and the login retried, so later calls on the same host reuse the account without
    // adding it again.
    auto login = client.Post("/", "username=signer&password=pw&login=1",
                             "application/x-www-form-urlencoded");
    if (!login || TokenOf(login).empty()) {
        host.AddUser(QStringLiteral("signer"), QStringLiteral("pw"));
        login = client.Post("/", "username=signer&password=pw&login=1",
                            "application/x-www-form-urlencoded");
    }
    // An empty result stands for any failure; callers either assert that it is non-empty or let
    // the next request fail.
    if (!login)
        return {};
    const auto found =
        client.Get(("/mgr_dl.php?d=" + id.toStdString() + "&u=" + TokenOf(login)).c_str());
    // Only a 302 carries a Location to sign; 403 and 404 answers give empty.
    if (!found || found->status != 302)
        return {};
    const QUrl location(QString::fromStdString(found->get_header_value("Location")));
    return location.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded)
        .toStdString();
}

// Each test gets its own host process with a default configuration. Tests that need options
// construct their own TFileHostProcess instead.
class FileHostServer : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.Running()); }

    // Following redirects is off so that tests can inspect the 302 and its Location themselves.
    // The 30-second read timeout leaves room for large and paced answers.
    httplib::Client Client() {
        httplib::Client client("127.0.0.1", host.Port());
        client.set_follow_location(false);
        client.set_read_timeout(30, 0);
        return client;
    }

    httplib::Result PostLogin(const std::string& body) {
        return Client().Post("/", body, "application/x-www-form-urlencoded");
    }

    // Adds the account and logs in, returning the token, or empty when the post fails or sets no
    // cookie. Each test calls it at most once.
    std::string Login() {
        host.AddUser(QStringLiteral("ann"), QStringLiteral("secret"));
        const auto result = PostLogin("username=ann&password=secret&login=1");
        return result ? TokenOf(result) : std::string();
    }

    TFileHostProcess host;
};

// The correct password gets a redirect and a cookie scoped to / and marked HttpOnly, with a
// 32-character token.
TEST_F(FileHostServer, LoginAnswersTheUserCookieOnlyForTheRightPassword) {
    host.AddUser(QStringLiteral("ann"), QStringLiteral("secret"));
    const auto good = PostLogin("username=ann&password=secret&login=1");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 302);
    const std::string cookie = good->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("; path=/"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_EQ(TokenOf(good).size(), 32u);

    // These bodies are a wrong-case password, an unknown user, an empty password, and correct
    // credentials without the login=1 field. Each must leave the form shown (200) with no cookie.
    for (const char* body :
         {"username=ann&password=Secret&login=1", "username=bob&password=secret&login=1",
          "username=ann&password=&login=1", "username=ann&password=secret"}) {
        const auto bad = PostLogin(body);
        ASSERT_TRUE(bad) << body;
        EXPECT_EQ(bad->status, 200) << body;
        EXPECT_FALSE(bad->has_header("Set-Cookie")) << body;
    }
}

TEST_F(FileHostServer, PasswordsWithLatin1AndUtf8CharactersLogIn) {
    // "é€": the client sends é as its Latin-1 byte and € as UTF-8 bytes.
    host.AddUser(QStringLiteral("ann"), QString::fromUtf8("caf\xC3\xA9"));
    host.AddUser(QStringLiteral("bob"), QString::fromUtf8("\xE2\x82\xAC"
                                                          "5"));
    // The Latin-1 and UTF-8 spellings of the same password must both match the one stored account.
    EXPECT_FALSE(TokenOf(PostLogin("username=ann&password=caf%E9&login=1")).empty());
    EXPECT_FALSE(TokenOf(PostLogin("username=ann&password=caf%C3%A9&login=1")).empty());
    EXPECT_FALSE(TokenOf(PostLogin("username=bob&password=%E2%82%AC5&login=1")).empty());
    // A plain-ASCII near miss must still be refused, so the match is on the password's characters,
    // not a loosened form of them.
    EXPECT_TRUE(TokenOf(PostLogin("username=ann&password=cafe&login=1")).empty());
}

// A logged-in token relocates to the file's own address; bad tokens, unknown ids and disabled
// files are refused.
TEST_F(FileHostServer, DownloadPageRelocatesToTheNamedFile) {
    const std::string token = Login();
    ASSERT_FALSE(token.empty());
    const QStringList links = host.Add({WriteSource(QStringLiteral("my movie.part1.rar"), "abc")});
    ASSERT_EQ(links.size(), 1);
    const std::string id = TFileHostProcess::IdOf(links[0]).toStdString();

    auto client = Client();
    const auto found = client.Get(("/mgr_dl.php?d=" + id + "&u=" + token).c_str());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 302);
    const QUrl location(QString::fromStdString(found->get_header_value("Location")));
    EXPECT_EQ(location.host(), QStringLiteral("127.0.0.1"));
    // The Location path is /files/<id>/<name>, with the space in the stored name sent as %20.
    EXPECT_EQ(location.path(QUrl::FullyEncoded),
              QStringLiteral("/files/%1/my%20movie.part1.rar").arg(QString::fromStdString(id)));

    // An unknown or empty token is 403 even for an existing id. A good token with an unknown id is
    // 404.
    EXPECT_EQ(client.Get(("/mgr_dl.php?d=" + id + "&u=nosuchtoken").c_str())->status, 403);
    EXPECT_EQ(client.Get(("/mgr_dl.php?d=" + id + "&u=").c_str())->status, 403);
    EXPECT_EQ(client.Get(("/mgr_dl.php?d=NOSUCHID&u=" + token).c_str())->status, 404);
    // Disabling revokes the addresses already handed out as well: the earlier signed /files path
    // now answers 404.
    host.Disable(QString::fromStdString(id));
    EXPECT_EQ(client.Get(("/mgr_dl.php?d=" + id + "&u=" + token).c_str())->status, 404);
    EXPECT_EQ(client.Get(location.path(QUrl::FullyEncoded).toStdString().c_str())->status, 404);
}

// Under --files-url the Location becomes that base followed directly by "<id>/<name>", with no
// "files/" segment inserted, as the exact string compared below shows.
TEST_F(FileHostServer, FilesUrlNamesAnotherBaseForRelocations) {
    TFileHostProcess other(
        {QStringLiteral("--files-url"), QStringLiteral("http://cdn.example/v/")});
    ASSERT_TRUE(other.Running());
    other.AddUser(QStringLiteral("ann"), QStringLiteral("secret"));
    const QString id =
        TFileHostProcess::IdOf(other.Add({WriteSource(QStringLiteral("x.avi"), "1")})[0]);
    httplib::Client client("127.0.0.1", other.Port());
    const auto login = client.Post("/", "username=ann&password=secret&login=1",
                                   "application/x-www-form-urlencoded");
    const auto result =
        client.Get(("/mgr_dl.php?d=" + id.toStdString() + "&u=" + TokenOf(login)).c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get_header_value("Location"),
              "http://cdn.example/v/" + id.toStdString() + "/x.avi");
}

TEST_F(FileHostServer, ServesWholeFilesAndRanges) {
    const std::string content = MakeContent(300000, 1);
    const QString id =
        TFileHostProcess::IdOf(host.Add({WriteSource(QStringLiteral("v.rar"), content)})[0]);
    // The path comes from the fixture's host, so the "signer" account is created on it here.
    const std::string path = SignedPath(host, id);
    auto client = Client();

    const auto whole = client.Get(path.c_str());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    // A whole answer announces the full size and advertises byte ranges.
    EXPECT_EQ(whole->get_header_value("Content-Length"), "300000");
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
    EXPECT_TRUE(whole->body == content);

    struct RangeCase {
        const char* header;
        size_t from;
        size_t length;
    };
    // Each case lists the header, the first byte and the expected length. Ranges are inclusive, so
    // 100001-200001 is 100001 bytes. An end past the last byte is clipped: 299990-999999 stops at
    // 299999, giving 10 bytes. A suffix -5 means the last five bytes, from 299995.
    for (const RangeCase& range :
         {RangeCase{"bytes=0-9", 0, 10}, RangeCase{"bytes=100001-200001", 100001, 100001},
          RangeCase{"bytes=299990-299999", 299990, 10}, RangeCase{"bytes=299990-", 299990, 10},
          RangeCase{"bytes=299990-999999", 299990, 10}, RangeCase{"bytes=-5", 299995, 5}}) {
        const auto part = client.Get(path.c_str(), {{"Range", range.header}});
        ASSERT_TRUE(part) << range.header;
        EXPECT_EQ(part->status, 206) << range.header;
        EXPECT_EQ(part->get_header_value("Content-Length"), std::to_string(range.length));
        EXPECT_EQ(part->get_header_value("Content-Range"),
                  "bytes " + std::to_string(range.from) + "-" +
                      std::to_string(range.from + range.length - 1) + "/300000");
        EXPECT_TRUE(part->body == content.substr(range.from, range.length)) << range.header;
    }
    for (const char* header : {"bytes=400000-400010", "bytes=300000-"}) {
        const auto outside = client.Get(path.c_str(), {{"Range", header}});
        ASSERT_TRUE(outside) << header;
        EXPECT_EQ(outside->status, 416) << header;
        EXPECT_EQ(outside->get_header_value("Content-Range"), "bytes */300000");
    }
    // A name other than the stored one is 404 even without any signature, so the name is checked
    // against the store before signing matters.
    EXPECT_EQ(client.Get(("/files/" + id.toStdString() + "/other.rar").c_str())->status, 404);
}

// Hostile and odd Range headers: overlaps are merged (never amplified), a last byte past the
// end is clipped, too many ranges or an unknown unit get the whole file once.
TEST_F(FileHostServer, RangesAreMergedClippedAndBounded) {
    const std::string content = MakeContent(300000, 7);
    const QString id =
        TFileHostProcess::IdOf(host.Add({WriteSource(QStringLiteral("r.rar"), content)})[0]);
    const std::string path = SignedPath(host, id);
    // This builds 2000 copies of "0-", each covering the whole file. They must merge into one full
    // range, not 2000 copies of the file.
    std::string overlapping = "bytes=";
    for (int i = 0; i < 2000; ++i)
        overlapping += "0-,";
    // This builds seventeen disjoint 10-byte ranges at 0, 1000 and so on up to 16000, which counts
    // as too many: the case below expects the whole file with a 200.
    std::string seventeen = "bytes=";
    for (int i = 0; i < 17; ++i)
        seventeen += std::to_string(i * 1000) + "-" + std::to_string(i * 1000 + 9) + ",";
    const struct {
        std::string header;
        int status;
        const char* contentRange; // "" for none
    } cases[] = {
        {overlapping, 206, "bytes 0-299999/300000"},
        {"bytes=0-18446744073709551615", 206, "bytes 0-299999/300000"},
        {"bytes=100-199,150-299", 206, "bytes 100-299/300000"},
        {seventeen, 200, ""},
        {"items=0-5", 200, ""},
        {"bytes=10-5", 200, ""},
        {"bytes=300000-", 416, "bytes */300000"},
    };
    auto client = Client();
    for (const auto& c : cases) {
        const auto result = client.Get(path.c_str(), {{"Range", c.header}});
        // The overlapping header is about 6000 characters, so failure messages show only its first
        // 40.
        const std::string what = c.header.substr(0, 40);
        ASSERT_TRUE(result) << what;
        EXPECT_EQ(result->status, c.status) << what;
        EXPECT_EQ(result->get_header_value("Content-Range"), c.contentRange) << what;
        if (c.status == 200) {
            EXPECT_TRUE(result->body == content) << what;
        }
        // Whatever the header, no answer may carry more bytes than the file itself.
        EXPECT_LE(result->body.size(), content.size()) << what;
    }
}

// Several ranges come as multipart/byteranges; each part names its own bytes and the file's
// whole size.
TEST_F(FileHostServer, MultipleRangesCarryTheirBytesAndTheFilesTotal) {
    const std::string content = MakeContent(50000, 8);
    const QString id =
        TFileHostProcess::IdOf(host.Add({WriteSource(QStringLiteral("m.rar"), content)})[0]);
    const auto result =
        Client().Get(SignedPath(host, id).c_str(), {{"Range", "bytes=40000-40009,-5,10-19"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 206);
    const std::string type = result->get_header_value("Content-Type");
    const std::string marker = "boundary=";
    ASSERT_EQ(type.rfind("multipart/byteranges", 0), 0u) << type;
    // The body separates parts with "--" plus the boundary from Content-Type.
    const std::string boundary = "--" + type.substr(type.find(marker) + marker.size());
    // The multipart answer states its exact length rather than streaming without one.
    EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(result->body.size()));
    const std::pair<size_t, size_t> expected[] = {{10, 19}, {40000, 40009}, {49995, 49999}};
    size_t at = 0;
    for (const auto& [first, last] : expected) {
        at = result->body.find(boundary, at);
        ASSERT_NE(at, std::string::npos);
        // Each part's head ends at the blank line, and its data starts four bytes later.
        const size_t dataStart = result->body.find("\r\n\r\n", at) + 4;
        const std::string head = result->body.substr(at, dataStart - at);
        EXPECT_NE(head.find("Content-Range: bytes " + std::to_string(first) + "-" +
                            std::to_string(last) + "/50000\r\n"),
                  std::string::npos)
            << head;
        EXPECT_TRUE(result->body.compare(dataStart, last - first + 1,
                                         content.substr(first, last - first + 1)) == 0);
        // The next boundary search starts past this part's head, so the parts must appear in the
        // expected order.
        at = dataStart;
    }
    // The body ends with the closing delimiter, the boundary followed by "--".
    EXPECT_NE(result->body.find(boundary + "--", at), std::string::npos);
}

// /files answers only addresses /mgr_dl.php signed, and only until they expire.
TEST_F(FileHostServer, FilesWantAValidSignature) {
    const QString id =
        TFileHostProcess::IdOf(host.Add({WriteSource(QStringLiteral("s.rar"), "data")})[0]);
    const std::string signedPath = SignedPath(host, id);
    ASSERT_FALSE(signedPath.empty());
    // Reading the key straight from the store lets the test sign addresses with any expiry it
    // chooses. The expiry is in seconds, compared with time().
    const std::string key = filehost::FileHostStore(host.Store().toStdString()).SigningKey();
    const std::string plain = "/files/" + id.toStdString() + "/s.rar";
    const auto address = [&](int64_t expiry) {
        return plain + "?e=" + std::to_string(expiry) +
               "&s=" + filehost::SignDownload(key, id.toStdString(), "s.rar", expiry);
    };
    const int64_t now = std::time(nullptr);
    std::string tampered = signedPath;
    // This changes the last character to one that differs from it, so the path no longer carries
    // what the server signed.
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    const struct {
        std::string path;
        int status;
    } cases[] = {
        {signedPath, 200},
        {plain, 403},
        {tampered, 403},
        {address(now + 60), 200},
        {address(now - 60), 403},
        {plain + "?e=" + std::to_string(now + 3600) +
             "&s=" + filehost::SignDownload(key, id.toStdString(), "t.rar", now + 3600),
         403},
    };
    auto client = Client();
    for (const auto& c : cases) {
        const auto result = client.Get(c.path.c_str());
        ASSERT_TRUE(result) << c.path;
        EXPECT_EQ(result->status, c.status) << c.path;
    }
}

// The relocation names the server by its own (or configured) address, whatever Host says.
TEST(FileHostRelocation, NamesTheConfiguredAddressNeverTheHostHeader) {
    // Runs once with the default address and once with --public-url. In both runs the Host header
    // sent below is spoofed and must not appear in the Location.
    for (const bool configured : {false, true}) {
        TFileHostProcess host(configured ? QStringList{QStringLiteral("--public-url"),
                                                       QStringLiteral("http://files.example:81/")}
                                         : QStringList{});
        ASSERT_TRUE(host.Running());
        host.AddUser(QStringLiteral("ann"), QStringLiteral("pw"));
        const QString id =
            TFileHostProcess::IdOf(host.Add({WriteSource(QStringLiteral("x.rar"), "1")})[0]);
        httplib::Client client("127.0.0.1", host.Port());
        const auto login = client.Post("/", "username=ann&password=pw&login=1",
                                       "application/x-www-form-urlencoded");
        ASSERT_TRUE(login);
        const auto result =
            client.Get(("/mgr_dl.php?d=" + id.toStdString() + "&u=" + TokenOf(login)).c_str(),
                       {{"Host", "evil.example"}});
        ASSERT_TRUE(result);
        const std::string expected =
            configured ? "http://files.example:81/files/"
                       : "http://127.0.0.1:" + std::to_string(host.Port()) + "/files/";
        EXPECT_EQ(result->get_header_value("Location").rfind(expected, 0), 0u)
            << result->get_header_value("Location");
    }
}

TEST_F(FileHostServer, LandingPageEscapesTheFileName) {
    const QString id =
        TFileHostProcess::IdOf(host.Add({WriteSource(QStringLiteral("<b>x&y.rar"), "1")})[0]);
    // The landing page at /?d=<id> is fetched without logging in.
    const auto page = Client().Get(("/?d=" + id.toStdString()).c_str());
    ASSERT_TRUE(page);
    // The escaped name must be present, and no raw tag from the file name may reach the page.
    EXPECT_NE(page->body.find("&lt;b&gt;x&amp;y.rar"), std::string::npos) << page->body;
    EXPECT_EQ(page->body.find("<b>"), std::string::npos) << page->body;
}

TEST_F(FileHostServer, ServesDozensOfConnectionsAtOnce) {
    const std::string content = MakeContent(4 * 1024 * 1024, 2);
    const QString id =
        TFileHostProcess::IdOf(host.Add({WriteSource(QStringLiteral("big.rar"), content)})[0]);
    const std::string path = SignedPath(host, id);
    constexpr int kConnections = 40;
    // Integer division: 4194304 / 40 is 104857, so the slices cover 4194280 bytes and the last 24
    // bytes are never asked for.
    const size_t slice = content.size() / kConnections;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kConnections; ++i)
        threads.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", host.Port());
            const std::string range =
                "bytes=" + std::to_string(i * slice) + "-" + std::to_string((i + 1) * slice - 1);
            const auto result = client.Get(path.c_str(), {{"Range", range}});
            // Only a 206 whose body equals its own slice counts. The counter is atomic because
            // every thread updates it.
            if (result && result->status == 206 && result->body == content.substr(i * slice, slice))
                ++good;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good, kConnections);
}

TEST_F(FileHostServer, LinkCheckAnswersEveryPosition) {
    const QStringList links = host.Add(
        {WriteSource(QStringLiteral("a.rar"), "a"), WriteSource(QStringLiteral("b.rar"), "b")});
    ASSERT_EQ(links.size(), 2);
    const std::string a = TFileHostProcess::IdOf(links[0]).toStdString();
    const std::string b = TFileHostProcess::IdOf(links[1]).toStdString();
    host.Disable(QString::fromStdString(b));
    std::string body;
    std::string expected;
    // Each position pairs an id with the expected answer: 0 for the active id, 1 for the disabled
    // id, an unknown id, an empty value, or an id of the right shape that was never added.
    const std::vector<std::pair<std::string, const char*>> positions = {
        {a, "0"}, {b, "1"}, {"NOSUCHID", "1"}, {"", "1"}, {a, "0"},         {a, "0"},
        {a, "0"}, {a, "0"}, {a, "0"},          {a, "0"},  {"ZZZZZZZZ", "1"}};
    for (size_t i = 0; i < positions.size(); ++i) {
        // The request body keeps a trailing '&'. The expected answer has none, and lists idN=0 or
        // 1 in request order.
        body += "id" + std::to_string(i) + "=" + positions[i].first + "&";
        expected += (i ? "&id" : "id") + std::to_string(i) + "=" + positions[i].second;
    }
    const auto result =
        Client().Post("/mgr_linkcheck.php", body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, expected);
    // An empty request gets an empty answer.
    EXPECT_EQ(Client().Post("/mgr_linkcheck.php", "", "application/x-www-form-urlencoded")->body,
              "");
}

// The reports `tavilon-filehost reports` lists for the store, each split into its fields.
std::vector<QStringList> ListedReports(const TFileHostProcess& host) {
    // Runs the reports subcommand against the host's store while the server is still running.
    const auto result = testenv::RunFileHostCommand(
        {QStringLiteral("reports"), QStringLiteral("--store"), host.Store()});
    // EXPECT rather than ASSERT, because this helper returns a value.
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    std::vector<QStringList> reports;
    // SkipEmptyParts drops the trailing newline. Each line is one report, with its fields
    // separated by tabs.
    for (const QString& line : result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        reports.push_back(line.split(QLatin1Char('\t')));
    return reports;
}

// Sends `request` on a connection of its own and reads the answer until the server closes it;
// empty when it does not close within a few seconds.
std::string RawExchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The five-second receive timeout makes recv fail if the server neither answers nor closes in
    // time.
    const timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t got;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<size_t>(got));
        // A negative result here means the timeout expired before the server closed, so a partial
        // answer is thrown away.
        if (got < 0)
            answer.clear(); // not closed in time
    }
    ::close(fd);
    return answer;
}

httplib::Result PostReport(httplib::Client& client, const std::string& body) {
    return client.Post("/?c=abuse", body, "application/x-www-form-urlencoded");
}

TEST_F(FileHostServer, AbuseFormStoresAReportThatTheReportsCommandLists) {
    auto client = Client();
    // The form and its posted reports share the one address /?c=abuse.
    const auto form = client.Get("/?c=abuse");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 200);
    for (const char* part : {"<form method=\"post\" action=\"/?c=abuse\">", "name=\"links\"",
                             "name=\"reason\"", "name=\"contact\""})
        EXPECT_NE(form->body.find(part), std::string::npos) << part;

    // The links field holds two links split by CR LF, and the reason holds a tab and a literal
    // backslash followed by n.
    const auto thanks = PostReport(client, "links=http%3A%2F%2Fh%2F%3Fd%3DAAAA%0D%0Ahttp%3A%2F%2Fh"
                                           "%2F%3Fd%3DBBBB&reason=Not+mine%09at+all+%5Cn"
                                           "&contact=ann%40example.org");
    ASSERT_TRUE(thanks);
    EXPECT_EQ(thanks->status, 200);
    EXPECT_NE(thanks->body.find("Thank you"), std::string::npos);
    // The answer mentions "cut" only when a field was shortened, and nothing here is long enough.
    EXPECT_EQ(thanks->body.find("cut"), std::string::npos) << "nothing was cut";

    const auto reports = ListedReports(host);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].size(), 5);
    // The first field is a UTC timestamp to the second, and the second field is the reporting
    // client's address.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(reports[0][0])
                    .hasMatch())
        << reports[0][0].toStdString();
    EXPECT_EQ(reports[0][1], QStringLiteral("127.0.0.1"));
    // The listing escapes CR, LF, tab and backslash, so each report stays one line of five
    // tab-separated fields. That is why the backslash appears doubled.
    EXPECT_EQ(reports[0][2], QStringLiteral("http://h/?d=AAAA\\r\\nhttp://h/?d=BBBB"));
    EXPECT_EQ(reports[0][3], QStringLiteral("Not mine\\tat all \\\\n"));
    EXPECT_EQ(reports[0][4], QStringLiteral("ann@example.org"));

    // A report that says nothing is refused and not stored; the next one follows the first.
    const auto empty = PostReport(client, "links=&reason=+&contact=me");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 400);
    // A reason on its own is enough. The second stored report is listed after the first.
    ASSERT_TRUE(PostReport(client, "reason=second"));
    const auto both = ListedReports(host);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1][3], QStringLiteral("second"));
}

TEST_F(FileHostServer, OverLongAndBinaryReportFieldsAreBoundedAndTheAnswerSaysWhatWasCut) {
    const struct {
        std::string body;
        // The sentences the answer must contain; an empty list means it must not mention any cut.
        std::vector<const char*> said; // in the answer
        // The index of the field to check in the listed report: 2 is links, 3 is reason, 4 is
        // contact.
        int field;                     // of the listed report
        QString stored;
    } cases[] = {
        {"links=" + std::string(20000, 'L'),
         {"Links: 20000 bytes sent, the first 16384 kept."},
         2,
         QString(16384, QLatin1Char('L'))},
        {"reason=why&contact=" + std::string(600, 'c'),
         {"Contact: 600 bytes sent, the first 512 kept."},
         4,
         QString(512, QLatin1Char('c'))},
        // Control bytes are escaped, bytes that are not UTF-8 read as Latin-1; nothing is cut.
        {"reason=%00%01%1B%5B2J%7F%FF%FE",
         {},
         3,
         QString::fromUtf8("\\x00\\x01\\x1b[2J\\x7f\xC3\xBF\xC3\xBE")},
    };
    auto client = Client();
    // Reports pile up across cases, so the report from case i is listed at index i.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto answer = PostReport(client, c.body);
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200) << i;
        for (const char* text : c.said)
            EXPECT_NE(answer->body.find(text), std::string::npos) << i << ": " << text;
        if (c.said.empty()) {
            EXPECT_EQ(answer->body.find("cut"), std::string::npos) << i;
        }
        const auto reports = ListedReports(host);
        ASSERT_EQ(reports.size(), i + 1);
        ASSERT_EQ(reports[i].size(), 5) << i;
        EXPECT_EQ(reports[i][c.field], c.stored) << i;
    }
}

TEST_F(FileHostServer, BodiesOverTheirBoundAreRefusedAndTheLoginStillWorks) {
    // The abuse form reads bodies of up to 64 KiB. Exactly that size is accepted, and one byte
    // more is 413.
    constexpr size_t kReportBound = 64 * 1024;
    const std::string filler = "reason=" + std::string(kReportBound, 'r');
    const struct {
        const char* target;
        size_t size;
        int status;
    } cases[] = {
        {"/?c=abuse", kReportBound, 200},
        {"/?c=abuse", kReportBound + 1, 413},
        {"/?c=abuse", 1024 * 1024, 413},
        {"/", 8193, 413}, // the login form's bound, as before
    };
    for (const auto& c : cases) {
        // The body starts with "reason=" and is padded with 'r' to exactly c.size bytes. For the 1
        // MiB case the prefix is the whole 65543-byte filler, and resize adds the rest.
        std::string body = filler.substr(0, std::min(c.size, filler.size()));
        body.resize(c.size, 'r');
        auto client = Client();
        // Keep-alive makes the following GET travel on the same connection. A 200 there shows the
        // server read the refused body to its end instead of leaving its bytes to be taken for the
        // next request.
        client.set_keep_alive(true);
        const auto answer = client.Post(c.target, body, "application/x-www-form-urlencoded");
        ASSERT_TRUE(answer) << c.target << " " << c.size;
        EXPECT_EQ(answer->status, c.status) << c.target << " " << c.size;
        // A refused body was still read to its end: the connection goes on in step.
        const auto next = client.Get("/?c=abuse");
        ASSERT_TRUE(next) << c.target << " " << c.size;
        EXPECT_EQ(next->status, 200) << c.target << " " << c.size;
    }
    // A body announced larger than the site reads at all is refused before it is sent, and the
    // connection ends.
    EXPECT_EQ(RawExchange(host.Port(), "POST /?c=abuse HTTP/1.1\r\nHost: h\r\nContent-Type: "
                                       "application/x-www-form-urlencoded\r\nContent-Length: "
                                       "2097152\r\n\r\n")
                  .substr(0, 12),
              "HTTP/1.1 413");
    // Also a body of unannounced length, sent in chunks.
    auto client = Client();
    // The provider below writes "reason=" and then 16 KiB chunks, calling done once five chunks
    // are out: 7 + 5 × 16384 = 81927 bytes, past the 64 KiB bound.
    const std::string chunk(16 * 1024, 'r');
    const auto chunked = client.Post(
        "/?c=abuse",
        [&chunk, sent = size_t(0)](size_t, httplib::DataSink& sink) mutable {
            // On its first call the provider also writes the field name ahead of the first chunk.
            if (sent == 0)
                sink.write("reason=", 7);
            if (sent >= 5 * chunk.size())
                sink.done();
            else
                sink.write(chunk.data(), chunk.size());
            // sent counts chunk sizes only, so the 7-byte prefix does not shift when done is
            // reached.
            sent += chunk.size();
            return true;
        },
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, 413);
    // Of all the bodies above, only the one exactly at the bound was stored.
    EXPECT_EQ(ListedReports(host).size(), 1u) << "only the report within the bound";

    // The login beside the form is as it was.
    host.AddUser(QStringLiteral("ann"), QStringLiteral("secret"));
    const auto login = PostLogin("username=ann&password=secret&login=1");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 302);
    EXPECT_EQ(TokenOf(login).size(), 32u);
    const auto wrong = PostLogin("username=ann&password=nope&login=1");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 200);
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));
}

// A share of 0.5 over ten requests must give exactly five whole answers and five cut ones.
TEST(FileHostFaults, ResetShareCutsThatShareOfAnswersHalfway) {
    TFileHostProcess host({QStringLiteral("--reset-share"), QStringLiteral("0.5")});
    ASSERT_TRUE(host.Running());
    const std::string content = MakeContent(100000, 3);
    const QString id =
        TFileHostProcess::IdOf(host.Add({WriteSource(QStringLiteral("c.rar"), content)})[0]);
    const std::string path = SignedPath(host, id);
    int whole = 0;
    int cut = 0;
    for (int i = 0; i < 10; ++i) {
        httplib::Client client("127.0.0.1", host.Port());
        std::string received;
        // Bytes are collected as they arrive, so a cut answer still leaves what was received
        // before the cut.
        const auto result = client.Get(path.c_str(), [&](const char* data, size_t length) {
            received.append(data, length);
            return true;
        });
        // An answer counts as cut only when the request failed and what arrived is a true prefix
        // of the content.
        if (result && received == content)
            ++whole;
        else if (!result && received.size() < content.size() &&
                 content.compare(0, received.size(), received) == 0)
            ++cut;
    }
    EXPECT_EQ(whole, 5);
    EXPECT_EQ(cut, 5);
}

TEST(FileHostFaults, StalledRangeHangsThenCloses) {
    // The first ranged answer stalls for one second and then its connection closes.
    TFileHostProcess host({QStringLiteral("--stall-count"), QStringLiteral("1"),
                           QStringLiteral("--stall-seconds"), QStringLiteral("1")});
    ASSERT_TRUE(host.Running());
    const std::string content = MakeContent(200000, 4);
    const QString id =
        TFileHostProcess::IdOf(host.Add({WriteSource(QStringLiteral("d.rar"), content)})[0]);
    const std::string path = SignedPath(host, id);
    httplib::Client client("127.0.0.1", host.Port());
    EXPECT_TRUE(client.Get(path.c_str())); // the probe without a range is never stalled
    const auto stalled = client.Get(path.c_str(), {{"Range", "bytes=0-99999"}});
    // The first ranged request is the one stalled: it fails as its connection closes.
    EXPECT_FALSE(stalled);
    // The stall count is used up, so the same client, on a new connection, now gets the range in
    // full.
    const auto next = client.Get(path.c_str(), {{"Range", "bytes=0-99999"}});
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->body == content.substr(0, 100000));
}

TEST(FileHostFaults, StopSignalEndsAStalledAnswer) {
    TFileHostProcess host({QStringLiteral("--stall-count"), QStringLiteral("1"),
                           QStringLiteral("--stall-seconds"), QStringLiteral("600")});
    ASSERT_TRUE(host.Running());
    const std::string content = MakeContent(200000, 6);
    const QString id =
        TFileHostProcess::IdOf(host.Add({WriteSource(QStringLiteral("s.rar"), content)})[0]);
    const std::string path = SignedPath(host, id);
    // Set by the reader when the first bytes of the stalled range arrive. It is atomic because two
    // threads share it.
    std::atomic<bool> arriving = false;
    std::thread reader([&] {
        httplib::Client client("127.0.0.1", host.Port());
        client.Get(path.c_str(), {{"Range", "bytes=0-99999"}}, [&](const char*, size_t) {
            arriving = true;
            return true;
        });
    });
    // Waits up to 500 × 10 ms, five seconds, for the answer to start.
    for (int i = 0; i < 500 && !arriving; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(arriving);
    // The answer hangs halfway now; the stop must not wait its ten minutes out.
    const auto start = std::chrono::steady_clock::now();
    // Stopping must end the 600-second stall and still exit with code 0, well inside eight
    // seconds.
    EXPECT_EQ(host.Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    // Joined after the stop, since the reader's request ends only once the server has closed it.
    reader.join();
}

TEST(FileHostFaults, RateLimitPacesEachConnection) {
    // The limit is in bytes per second and applies to each connection.
    TFileHostProcess host({QStringLiteral("--rate-limit"), QStringLiteral("400000")});
    ASSERT_TRUE(host.Running());
    const std::string content = MakeContent(800000, 5);
    const QString id =
        TFileHostProcess::IdOf(host.Add({WriteSource(QStringLiteral("e.rar"), content)})[0]);
    httplib::Client client("127.0.0.1", host.Port());
    const auto start = std::chrono::steady_clock::now();
    // The timing also covers the login and relocation inside SignedPath, which only adds to the
    // elapsed time.
    const auto result = client.Get(SignedPath(host, id).c_str());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->body == content);
    // 800,000 bytes at 400,000 per second cannot arrive in much less than two seconds.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1800));
}

TEST(FileHostCommands, AddPrintsOneLinkPerFileInOrder) {
    // The store is a fresh directory used only by the add command; no server runs on it.
    const QString store = testenv::MakeTempDir();
    const auto result = testenv::RunFileHostCommand(
        {QStringLiteral("add"), QStringLiteral("--store"), store, QStringLiteral("--host"),
         QStringLiteral("files.example:81"), WriteSource(QStringLiteral("1.rar"), "1"),
         WriteSource(QStringLiteral("2.rar"), "22")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // Each printed link is the --host base followed by /?d= and an eight-character id of capital
    // letters and digits.
    for (const QString& line : lines)
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^http://files\\.example:81/\\?d=[A-Z0-9]{8}$"))
                .match(line)
                .hasMatch())
            << line.toStdString();
    const QString second = TFileHostProcess::IdOf(lines[1]);
    // The second link names the file that holds "22", two bytes, under files/<id>/<name> in the
    // store, which shows the links are printed in argument order.
    EXPECT_EQ(QFile(store + QStringLiteral("/files/") + second + QStringLiteral("/2.rar")).size(),
              2);
}

TEST(FileHostCommands, HelpAndUsageErrors) {
    // Each subcommand's --help exits 0 and starts with a usage line that names the program and
    // that subcommand.
    for (const char* command : {"serve", "add-user", "add", "disable", "reports"}) {
        const auto help =
            testenv::RunFileHostCommand({QString::fromLatin1(command), QStringLiteral("--help")});
        EXPECT_EQ(help.exitCode, 0) << command;
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: tavilon-filehost ") +
                                        QString::fromLatin1(command)))
            << help.out.toStdString();
    }
    const QString store = testenv::MakeTempDir();
    struct ErrorCase {
        QStringList arguments;
        int exitCode;
    };
    // Exit code 2 marks usage errors: no command, an unknown one, missing or extra arguments, a
    // bad listen address, a reset share out of range. Exit code 1 marks failures at run time: a
    // missing source file or an unknown id.
    for (const ErrorCase& error : {
             ErrorCase{{}, 2},
             ErrorCase{{QStringLiteral("frobnicate")}, 2},
             ErrorCase{{QStringLiteral("add-user"), QStringLiteral("--store"), store,
                        QStringLiteral("ann")},
                       2},
             ErrorCase{{QStringLiteral("add"), QStringLiteral("--store"), store}, 2},
             ErrorCase{{QStringLiteral("add"), QStringLiteral("--store"), store,
                        store + QStringLiteral("/missing")},
                       1},
             ErrorCase{{QStringLiteral("disable"), QStringLiteral("--store"), store,
                        QStringLiteral("NOSUCHID")},
                       1},
             ErrorCase{{QStringLiteral("reports"), QStringLiteral("--store"), store,
                        QStringLiteral("extra")},
                       2},
             ErrorCase{
                 {QStringLiteral("serve"), QStringLiteral("--listen"), QStringLiteral("nowhere")},
                 2},
             ErrorCase{
                 {QStringLiteral("serve"), QStringLiteral("--reset-share"), QStringLiteral("2")},
                 2},
         }) {
        const auto result = testenv::RunFileHostCommand(error.arguments);
        EXPECT_EQ(result.exitCode, error.exitCode)
            << error.arguments.join(QLatin1Char(' ')).toStdString();
        // Every error, whatever its code, writes something to stderr.
        EXPECT_FALSE(result.err.isEmpty());
    }
}

TEST(FileHostCommands, AnnouncesItsAddressAsTheOtherServersDo) {
    // Started through the generic server runner, which finds the address the program announces. A
    // non-empty Url means it announced one in the shared form.
    testenv::TServerProcess server(
        QStringLiteral("tavilon-filehost"),
        {QStringLiteral("serve"), QStringLiteral("--store"), testenv::MakeTempDir()});
    ASSERT_FALSE(server.Url().isEmpty());
    httplib::Client client(server.Url().toStdString());
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The root page answers 200 and the server then stops with exit code 0.
    EXPECT_EQ(server.Stop(), 0);
}

TEST(FileHostCommands, ServeStopsCleanlyOnSigterm) {
    // A host started with no options stops with exit code 0.
    TFileHostProcess host;
    ASSERT_TRUE(host.Running());
    EXPECT_EQ(host.Stop(), 0);
}

} // namespace
