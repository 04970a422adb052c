/*
 * Unit tests for the file-hosting server's pieces: form decoding and parsing, UTF-8 checks,
 * path-segment encoding, salted password hashing, Range header parsing, abuse-report escaping, and
 * the on-disk FileHostStore of accounts, tokens, files and reports. Each store test builds a
 * FileHostStore over a fresh directory from testenv::MakeTempDir. Several open a second instance
 * on the same directory, which shows that state written by one instance is read by the other from
 * disk. WriteFile supplies source files for AddFile, and ThreadCpuTime supplies per-thread CPU
 * time for the timing comparison.
 */
#include "server/filehost/AbuseReport.h"
#include "server/filehost/ByteRanges.h"
#include "server/filehost/FileHostStore.h"
#include "server/filehost/FormCodec.h"
#include "server/filehost/PasswordHash.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <algorithm>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace filehost;

namespace {

// One row of the parameterized decoding test. Both strings are NUL-terminated, so no row can hold
// a zero byte.
struct DecodeCase {
    const char* encoded;
    const char* decoded; // UTF-8
};

// No state of its own; TestWithParam hands each test one DecodeCase through GetParam().
class FormDecoding : public testing::TestWithParam<DecodeCase> {};

// Per the cases, a run of escapes that forms a valid UTF-8 sequence is kept as is. Any other byte
// is taken as a Latin-1 character and re-encoded, e.g. %E9 becomes C3 A9.
TEST_P(FormDecoding, DecodesBytesAsUtf8OrLatin1) {
    EXPECT_EQ(DecodeFormValue(GetParam().encoded), GetParam().decoded);
}

// In "%E2%82x" the three-byte sequence is cut short, so E2 and 82 each fall back to Latin-1 (C3
// A2, C2 82) and the literal x stays. Incomplete or non-hex escapes ("100%", "%4", "%zz") pass
// through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Values, FormDecoding,
    testing::Values(DecodeCase{"plain.text", "plain.text"}, DecodeCase{"a+b%20c", "a b c"},
                    // The client's encoding of "é": one Latin-1 byte.
                    DecodeCase{"caf%E9", "caf\xC3\xA9"},
                    // "€" is above 255: its UTF-8 bytes.
                    DecodeCase{"%E2%82%AC5", "\xE2\x82\xAC"
                                             "5"},
                    // Both in one value: each sequence is read on its own.
                    DecodeCase{"%E9%E2%82%AC", "\xC3\xA9\xE2\x82\xAC"},
                    DecodeCase{"%E2%82x", "\xC3\xA2\xC2\x82x"}, DecodeCase{"%C3%A9", "\xC3\xA9"},
                    DecodeCase{"100%", "100%"}, DecodeCase{"%4", "%4"}, DecodeCase{"%zz", "%zz"},
                    DecodeCase{"%26%3D", "&="}, DecodeCase{"", ""}));

// Splitting happens on raw "&" before decoding, so the escaped %26 in id2's value does not split
// it. A trailing "&" adds no field, and "x" with no "=" becomes a key with an empty value.
TEST(FormParsing, KeepsOrderAndSplitsOnlyOnRawSeparators) {
    const auto fields = ParseForm("id0=AB&id1=&x&id2=C%26D&");
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], (FormField{"id0", "AB"}));
    EXPECT_EQ(fields[1], (FormField{"id1", ""}));
    EXPECT_EQ(fields[2], (FormField{"x", ""}));
    EXPECT_EQ(fields[3], (FormField{"id2", "C&D"}));
    // FormValue gives "" both for a missing key and for an empty value, so callers cannot tell the
    // two apart through it.
    EXPECT_EQ(FormValue(fields, "id2"), "C&D");
    EXPECT_EQ(FormValue(fields, "missing"), "");
}

// Each rejected input breaks one rule of well-formed UTF-8: overlong form, surrogate code point,
// truncated sequence, or a code point above U+10FFFF. The first two inputs show that three- and
// four-byte sequences pass.
TEST(Utf8Validation, RefusesMalformedSequences) {
    EXPECT_TRUE(IsValidUtf8("\xE2\x82\xAC"));
    EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));         // overlong "/"
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(IsValidUtf8("\xE2\x82"));         // cut short
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80")); // above U+10FFFF
}

// Space, slash, "?" and "#" become uppercase percent escapes while letters, digits and dots stay,
// so a file name remains one URL path segment.
TEST(PathSegments, EncodeEverythingButUnreserved) {
    EXPECT_EQ(EncodePathSegment("my movie.part1.rar"), "my%20movie.part1.rar");
    EXPECT_EQ(EncodePathSegment("a/b?c#"), "a%2Fb%3Fc%23");
}

// Two hashes of one password differ in salt and so in hash, which means each call draws a new
// salt.
TEST(PasswordHashing, SaltedAndVerified) {
    const PasswordRecord first = HashPassword("secret", kMinPasswordIterations);
    const PasswordRecord second = HashPassword("secret", kMinPasswordIterations);
    EXPECT_NE(first.salt, second.salt);
    EXPECT_NE(first.hash, second.hash);
    EXPECT_TRUE(VerifyPassword(first, "secret"));
    EXPECT_FALSE(VerifyPassword(first, "Secret"));
    // A record whose hash is damaged to "zz", or whose iteration count is zero, must fail
    // verification instead of matching.
    PasswordRecord damaged = first;
    damaged.hash = "zz";
    EXPECT_FALSE(VerifyPassword(damaged, "secret"));
    damaged = first;
    damaged.iterations = 0;
    EXPECT_FALSE(VerifyPassword(damaged, "secret"));
}

// Writes content in binary mode to dir/name, replacing any file there, and returns the path; the
// write itself is not checked.
std::filesystem::path WriteFile(const QString& dir, const std::string& name,
                                const std::string& content) {
    const std::filesystem::path path = std::filesystem::path(dir.toStdString()) / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TEST(Store, AccountsTokensAndPasswordChange) {
    FileHostStore store(testenv::MakeTempDir().toStdString());
    store.AddUser("ann", "pw1", kMinPasswordIterations);
    EXPECT_FALSE(store.Login("ann", "wrong"));
    EXPECT_FALSE(store.Login("bob", "pw1"));
    // A wrong password and an unknown name both give no token; only the right pair yields one.
    const auto token = store.Login("ann", "pw1");
    ASSERT_TRUE(token);
    EXPECT_TRUE(store.IsToken(*token));
    EXPECT_FALSE(store.IsToken(""));
    EXPECT_FALSE(store.IsToken("nonsense"));
    // The token is the account's: the next login hands out the same one while it lasts.
    EXPECT_EQ(store.Login("ann", "pw1"), token);
    // A new password ends it.
    store.AddUser("ann", "pw2", kMinPasswordIterations);
    // Adding an existing name again replaces its password and ends its current token.
    EXPECT_FALSE(store.IsToken(*token));
    EXPECT_FALSE(store.Login("ann", "pw1"));
    const auto second = store.Login("ann", "pw2");
    ASSERT_TRUE(second);
    EXPECT_NE(second, token);
    EXPECT_TRUE(store.IsToken(*second));
    // So does revoking the account's tokens, as another instance (the command line) does.
    FileHostStore(store.Dir()).Revoke("ann");
    EXPECT_FALSE(store.IsToken(*second));
    // Revoking an unknown name throws. An empty name, a name with a tab, or an empty password are
    // each refused with StoreError.
    EXPECT_THROW(store.Revoke("nobody"), StoreError);
    EXPECT_THROW(store.AddUser("", "x", kMinPasswordIterations), StoreError);
    EXPECT_THROW(store.AddUser("a\tb", "x", kMinPasswordIterations), StoreError);
    EXPECT_THROW(store.AddUser("c", "", kMinPasswordIterations), StoreError);
}

TEST(Store, TokensEndAfterTheirLifetimeAndTheNextLoginGetsANewOne) {
    // The second argument is the token lifetime. The 2.1 s sleep later in this test leaves a
    // margin past one second.
    FileHostStore store(testenv::MakeTempDir().toStdString(), std::chrono::seconds(1));
    store.AddUser("ann", "pw", kMinPasswordIterations);
    const auto token = store.Login("ann", "pw");
    ASSERT_TRUE(token);
    EXPECT_TRUE(store.IsToken(*token));
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_FALSE(store.IsToken(*token));
    const auto next = store.Login("ann", "pw");
    ASSERT_TRUE(next);
    EXPECT_NE(next, token);
    EXPECT_TRUE(store.IsToken(*next));
}

// After a login and an AddFile, so that tokens.tsv and links.tsv exist, each of the four store
// files must have mode 0600 (owner read and write only).
TEST(Store, FilesAreItsOwnersOnly) {
    const QString dir = testenv::MakeTempDir();
    FileHostStore store(dir.toStdString());
    store.AddUser("ann", "pw", kMinPasswordIterations);
    ASSERT_TRUE(store.Login("ann", "pw"));
    store.AddFile(WriteFile(testenv::MakeTempDir(), "a.rar", "A"));
    const std::string key = store.SigningKey();
    EXPECT_EQ(key.size(), 64u);
    // The signing key persists: a second instance on the same directory reads the same
    // 64-character key.
    EXPECT_EQ(FileHostStore(dir.toStdString()).SigningKey(), key);
    for (const char* name : {"users.tsv", "tokens.tsv", "links.tsv", "secret.key"}) {
        struct stat info {};
        ASSERT_EQ(::stat((dir.toStdString() + "/" + name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
}

// The processor time of this thread, so that other processes do not blur a comparison.
std::chrono::nanoseconds ThreadCpuTime() {
    // The clock_gettime result is not checked; on failure the zero-initialized timespec would give
    // zero.
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A login for a name that has no account costs the key derivation of one that has (without
// it, 0.4 ms against 25 ms told the names apart).
TEST(Store, UnknownNamesTakeAsLongAsWrongPasswords) {
    FileHostStore store(testenv::MakeTempDir().toStdString());
    // With no iteration count, AddUser uses its default, which is the cost being compared.
    store.AddUser("ann", "pw");
    // Runs five failing logins and returns the middle value of the sorted times, so one outlier in
    // either direction does not decide the result.
    const auto median = [&store](const char* name) {
        std::vector<std::chrono::nanoseconds> times;
        for (int i = 0; i < 5; ++i) {
            const auto start = ThreadCpuTime();
            EXPECT_FALSE(store.Login(name, "wrong"));
            times.push_back(ThreadCpuTime() - start);
        }
        std::sort(times.begin(), times.end());
        return times[2];
    };
    const auto known = median("ann");
    const auto unknown = median("nobody");
    // Each median must be within a factor of three of the other; e.g. a known cost of 25 ms passes
    // for an unknown cost between about 8.4 ms and 75 ms.
    EXPECT_GT(unknown * 3, known);
    EXPECT_GT(known * 3, unknown);
}

// A stored file is opened only as a regular file reached without a link below the store.
TEST(Store, StoredFilesAreNotOpenedThroughLinks) {
    const QString dir = testenv::MakeTempDir();
    const QString outside = testenv::MakeTempDir();
    const std::filesystem::path secret = WriteFile(outside, "secret.txt", "S");
    FileHostStore store(dir.toStdString());
    const std::string plain = store.AddFile(WriteFile(outside, "a.rar", "A"));
    const std::string linked = store.AddFile(WriteFile(outside, "b.rar", "B"));
    const std::string folder = store.AddFile(WriteFile(outside, "c.rar", "C"));
    // AddFile keeps each file at files/<id>/<name>, as the paths built here rely on.
    const std::filesystem::path files = dir.toStdString() + "/files";
    std::filesystem::remove(files / linked / "b.rar");
    // The second file is replaced by a symlink to secret.txt.
    std::filesystem::create_symlink(secret, files / linked / "b.rar");
    std::filesystem::remove_all(files / folder);
    // The third file's whole id folder is replaced by a directory link to the outside folder.
    std::filesystem::create_directory_symlink(outside.toStdString(), files / folder);
    // After this move the folder link resolves to a real regular file named c.rar, so opening it
    // is refused only because it is reached through a link.
    std::filesystem::rename(secret, std::filesystem::path(outside.toStdString()) / "c.rar");

    // OpenStoredFile returns a descriptor the caller must close, or -1.
    const int good = store.OpenStoredFile(*store.Find(plain));
    EXPECT_GE(good, 0);
    ::close(good);
    EXPECT_EQ(store.OpenStoredFile(*store.Find(linked)), -1);
    EXPECT_EQ(store.OpenStoredFile(*store.Find(folder)), -1);
}

// Every case is parsed against a resource of 100 bytes, so valid offsets are 0 to 99.
TEST(ByteRangeParsing, MergesClipsAndIgnoresWhatItCannotUse) {
    using Kind = RangeRequest::Kind;
    // 2000 copies of "0-" with a trailing comma; all overlap, so they merge into the single range
    // 0-99.
    std::string many = "bytes=";
    for (int i = 0; i < 2000; ++i)
        many += "0-,";
    // Seventeen ranges 0-1, 5-6, …, 80-81 are pairwise disjoint and not adjacent, so merging
    // cannot reduce their count. The table expects the whole body for this case.
    std::string seventeen = "bytes=";
    for (int i = 0; i < 17; ++i)
        seventeen += std::to_string(i * 5) + "-" + std::to_string(i * 5 + 1) + ",";
    const struct {
        std::string header;
        Kind kind;
        std::vector<ByteRange> ranges;
    } cases[] = {
        {"", Kind::Whole, {}},
        {"bytes=0-9", Kind::Ranges, {{0, 9}}},
        {"bytes=90-", Kind::Ranges, {{90, 99}}},
        {"bytes=-5", Kind::Ranges, {{95, 99}}},
        {"bytes=-500", Kind::Ranges, {{0, 99}}},
        {"bytes=0-18446744073709551615", Kind::Ranges, {{0, 99}}},
        {"bytes=0-99999999999999999999999999", Kind::Ranges, {{0, 99}}},
        {"Bytes = 1-2 , 5-6", Kind::Ranges, {{1, 2}, {5, 6}}},
        {"bytes=50-59,0-9,5-20", Kind::Ranges, {{0, 20}, {50, 59}}},
        {"bytes=0-9,10-19", Kind::Ranges, {{0, 19}}},
        {many, Kind::Ranges, {{0, 99}}},
        {seventeen, Kind::Whole, {}},
        {"bytes=100-,200-300", Kind::Unsatisfiable, {}},
        {"bytes=-0", Kind::Unsatisfiable, {}},
        {"bytes=100-,0-0", Kind::Ranges, {{0, 0}}},
        {"items=0-5", Kind::Whole, {}},
        {"bytes=9-5", Kind::Whole, {}},
        {"bytes=a-5", Kind::Whole, {}},
        {"bytes=5", Kind::Whole, {}},
        {"bytes=", Kind::Whole, {}},
        {"bytes=,,", Kind::Whole, {}},
        {"0-5", Kind::Whole, {}},
    };
    for (const auto& c : cases) {
        const RangeRequest request = ParseRangeHeader(c.header, 100);
        // Messages cut the header to 60 bytes, since many is 6006 bytes long.
        EXPECT_EQ(request.kind, c.kind) << c.header.substr(0, 60);
        // For Whole and Unsatisfiable, ranges must be empty whatever the table row holds.
        EXPECT_EQ(request.ranges, c.kind == Kind::Ranges ? c.ranges : std::vector<ByteRange>{})
            << c.header.substr(0, 60);
    }
    // For an empty resource even "0-" is unsatisfiable.
    EXPECT_EQ(ParseRangeHeader("bytes=0-", 0).kind, Kind::Unsatisfiable);
}

TEST(Store, FilesAreStoredUnderUniqueIdsAndSeenByOtherInstances) {
    const QString dir = testenv::MakeTempDir();
    const QString source = testenv::MakeTempDir();
    FileHostStore writer(dir.toStdString());
    // The reader exists before any AddFile, so Find must read additions from disk instead of only
    // from what it loaded at construction.
    FileHostStore reader(dir.toStdString()); // a running server, in effect
    const std::string first = writer.AddFile(WriteFile(source, "a.rar", "AAAA"));
    // Two files with the same name get distinct eight-character ids, and each keeps its own
    // content.
    const std::string second = writer.AddFile(WriteFile(source, "a.rar", "BBBB"));
    EXPECT_EQ(first.size(), 8u);
    EXPECT_NE(first, second);
    const auto found = reader.Find(first);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "a.rar");
    EXPECT_TRUE(found->available);
    std::ifstream in(found->path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "AAAA");
    // Disable only marks the record unavailable: Find still returns it, and the other file is
    // untouched.
    writer.Disable(second);
    EXPECT_FALSE(reader.Find(second)->available);
    EXPECT_TRUE(reader.Find(first)->available);
    EXPECT_FALSE(reader.Find("NOSUCHID"));
    EXPECT_THROW(writer.Disable("NOSUCHID"), StoreError);
    EXPECT_THROW(writer.AddFile(std::filesystem::path(source.toStdString()) / "missing"),
                 StoreError);
}

TEST(Store, IgnoresDamagedLines) {
    const QString dir = testenv::MakeTempDir();
    { FileHostStore store(dir.toStdString()); }
    QFile links(dir + QStringLiteral("/links.tsv"));
    ASSERT_TRUE(links.open(QIODevice::WriteOnly));
    // Four lines: a parent-directory name, an id shorter than the others, a well-formed line and a
    // line with no fields. Only the well-formed one may load, and the damaged ones must not stop
    // it loading.
    links.write("ABCD1234\t1\t../../etc/passwd\nshort\t1\tx\nEFGH5678\t1\tok.rar\ngarbage\n");
    links.close();
    FileHostStore store(dir.toStdString());
    EXPECT_FALSE(store.Find("ABCD1234"));
    EXPECT_FALSE(store.Find("short"));
    ASSERT_TRUE(store.Find("EFGH5678"));
}

// Tab, CR and LF become \t, \r and \n, and a backslash is doubled so escapes stay unambiguous.
// Other control bytes and DEL become lowercase \xNN, and valid UTF-8 passes unchanged.
TEST(AbuseReports, FieldsAreEscapedToOneLineOfPrintableBytes) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"plain text", "plain text"},
        {"a\tb", "a\\tb"},
        {"line 1\nline 2\r\n", "line 1\\nline 2\\r\\n"},
        {"C:\\dir\\n", "C:\\\\dir\\\\n"}, // a backslash never reads as an escape
        {"\x01\x1B[31m\x7F", "\\x01\\x1b[31m\\x7f"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeReportField(c.text), c.escaped) << c.text;
    // The embedded NUL needs an explicit length, since a C string would end at it.
    EXPECT_EQ(EscapeReportField(std::string("a\0b", 3)), "a\\x00b");
}

TEST(AbuseReports, FieldsOverTheirBoundAreCutOnACharacterAndTheCutIsNamed) {
    // 20000 bytes against the links bound of 16384.
    const std::string links(20000, 'L');
    // Two-byte characters from the second byte on: the bound of 8192 falls inside one.
    std::string reasonForm = "x";
    // Decoded, the reason is 1 + 5000 × 2 = 10001 bytes. Characters start at odd offsets, so byte
    // 8191 begins one whose second byte lies past 8192, and the cut keeps 8191.
    for (int i = 0; i < 5000; ++i)
        reasonForm += "%C3%A9";
    std::vector<FieldCut> cuts;
    const AbuseReport report = ReadAbuseForm(
        "links=" + links + "&reason=" + reasonForm + "&contact=%00%FFme&other=ignored", cuts);
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_STREQ(cuts[0].label, "Links");
    EXPECT_EQ(cuts[0].received, 20000u);
    EXPECT_EQ(cuts[0].kept, 16384u);
    EXPECT_EQ(report.links, links.substr(0, 16384));
    EXPECT_STREQ(cuts[1].label, "Reason");
    EXPECT_EQ(cuts[1].received, 10001u);
    EXPECT_EQ(cuts[1].kept, 8191u);
    EXPECT_EQ(report.reason.size(), 8191u);
    EXPECT_TRUE(IsValidUtf8(report.reason));
    // Bytes that are not UTF-8 become Latin-1 characters; nothing within its bound is cut.
    EXPECT_EQ(report.contact, std::string("\0\xC3\xBFme", 5));

    cuts.clear();
    // Repeated links fields are joined with a newline, and an empty reason is not a cut.
    const AbuseReport joined = ReadAbuseForm("links=a&links=b&reason=", cuts);
    EXPECT_TRUE(cuts.empty());
    EXPECT_EQ(joined.links, "a\nb");
    EXPECT_FALSE(IsEmptyReport(joined));
    // Links and reason made only of whitespace count as empty, and a contact alone does not make a
    // report non-empty.
    EXPECT_TRUE(IsEmptyReport(ReadAbuseForm("links=+%0A&reason=%09&contact=me", cuts)));
}

TEST(AbuseReports, TheLongestReportMakesOneLineWithinTheListingsBound) {
    AbuseReport report;
    report.time = "2024-05-01T12:00:00Z";
    report.address = "::ffff:127.0.0.1";
    // Each field is filled to its maxBytes with 0x01, which escapes to four bytes, the longest
    // form, so this is the largest possible line.
    for (const ReportField& field : kReportFields)
        report.*field.member = std::string(field.maxBytes, '\x01'); // four bytes each, escaped
    const std::string line = ReportLine(report);
    ASSERT_EQ(line.back(), '\n');
    const std::string_view text(line.data(), line.size() - 1);
    EXPECT_EQ(text.find('\n'), std::string_view::npos);
    EXPECT_LE(text.size(), MaxReportLine());
    EXPECT_TRUE(IsReportLine(text));

    // A valid line has exactly five tab-separated fields of printable bytes: four or six fields
    // fail, and so does a raw escape byte in the last field.
    for (const char* damaged : {"a\tb\tc\td", "a\tb\tc\td\te\tf", "a\tb\tc\td\te\x1B", ""})
        EXPECT_FALSE(IsReportLine(damaged)) << damaged;
    // Right field count but over MaxReportLine: refused on length alone.
    EXPECT_FALSE(IsReportLine(std::string(MaxReportLine(), 'x') + "\t\t\t\t"));
}

TEST(Store, ReportsAppendedAtOnceStayWholeLinesAndDamagedLinesAreSkipped) {
    const QString dir = testenv::MakeTempDir();
    FileHostStore store(dir.toStdString());
    // Starts at 99 to show that ReportLines resets the skipped count even when there is no file.
    size_t skipped = 99;
    EXPECT_TRUE(store.ReportLines(skipped).empty());
    EXPECT_EQ(skipped, 0u);

    // Lines far longer than a pipe's atomic write, from several threads and store instances.
    constexpr int kWriters = 6;
    constexpr int kReportsEach = 20;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&dir, w] {
            FileHostStore own(dir.toStdString());
            AbuseReport report;
            report.time = "2024-05-01T12:00:00Z";
            report.address = "127.0.0.1";
            report.links = std::string(16 * 1024, static_cast<char>('a' + w));
            report.reason = std::string(8 * 1024, '\n');
            for (int i = 0; i < kReportsEach; ++i)
                own.AppendReport(ReportLine(report));
        });
    for (std::thread& writer : writers)
        writer.join();
    const std::vector<std::string> lines = store.ReportLines(skipped);
    EXPECT_EQ(skipped, 0u);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kReportsEach));
    for (const std::string& line : lines) {
        // Links start after the second tab, following the time and address fields.
        const size_t links = line.find('\t', line.find('\t') + 1) + 1;
        const char writer = line[links];
        EXPECT_EQ(line.substr(links, 16 * 1024), std::string(16 * 1024, writer));
        // Line length = links offset + 16384 + tab + 16384 escaped reason bytes + the tab before
        // the empty contact; the trailing newline is not part of a returned line.
        EXPECT_EQ(line.size(), links + 16 * 1024 + 1 + 8 * 1024 * 2 + 1);
    }

    QFile reports(dir + QStringLiteral("/reports.tsv"));
    ASSERT_TRUE(reports.open(QIODevice::Append));
    reports.write("not a report\n");
    // Appended: a non-report, an over-long line, one valid line, and a last line with no newline.
    // Three are skipped, and the unterminated one counts as damaged.
    reports.write(QByteArray(static_cast<qsizetype>(MaxReportLine()) + 10, 'x') + "\t\t\t\t\n");
    reports.write("t\ta\tl\tr\tc\n");
    reports.write("t\ta\tl\tr\tcut short");
    reports.close();
    const std::vector<std::string> after = store.ReportLines(skipped);
    EXPECT_EQ(skipped, 3u);
    ASSERT_EQ(after.size(), lines.size() + 1);
    EXPECT_EQ(after.back(), "t\ta\tl\tr\tc");
}

} // namespace
