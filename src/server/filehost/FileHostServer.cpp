/*
 * Serves the file host's web site on a bounded cpp-httplib server: login and abuse forms, a
 * token-checked relocation to signed download addresses, the signed downloads themselves and a
 * bulk link check. The constructor renames the client's Range header before the library sees it;
 * AnswerFile reads it with ParseRangeHeader, plans the body as BodyPart pieces with PlanRanges and
 * streams them through a content provider that reads with ReadBody. That provider also applies the
 * test options: pacing, cutting a share of answers halfway and stalling the first ranged ones.
 * Stopping and SleepUntil share a mutex, flag and condition variable, so a stop wakes every
 * waiting answer.
 */
#include "server/filehost/FileHostServer.h"

#include "server/common/HtmlEscape.h"
#include "server/filehost/AbuseReport.h"
#include "server/filehost/ByteRanges.h"
#include "server/filehost/FormCodec.h"
#include "server/filehost/LinkSignature.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace filehost {

namespace {

// Bytes read from disk and handed to the socket at once.
constexpr size_t kChunkSize = 64 * 1024;
// With a rate limit, pieces small enough for an even pace (a tenth of a second each).
constexpr int kPacingSlicesPerSecond = 10;
// Largest form body accepted.
constexpr size_t kMaxFormBody = 1024 * 1024;
// Largest login form body: the bound cpp-httplib puts on every form body it reads itself.
constexpr size_t kMaxLoginBody = 8192;
// Most positions answered by one link check.
constexpr size_t kMaxLinkCheckPositions = 10000;
// How long the login cookie is meant to last.
constexpr char kCookieAttributes[] = "; expires=Fri, 31-Dec-2038 23:59:59 GMT; path=/; HttpOnly";

// Neither argument is escaped here, so callers escape anything taken from a file or request, as
// the file name is with HtmlEscape.
std::string Page(const std::string& title, const std::string& body) {
    return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>\n";
}

// The header the gate gives the client's Range header, so that the library does not apply it
// (it refuses what should be ignored or clipped, and repeats overlapping ranges).
constexpr char kRangeHeader[] = "X-Client-Range";
constexpr char kMultipartBoundary[] = "tavilon-byteranges-7d1f3c";

// A piece of an answer's body: a text, or `length` bytes of the file from `fileOffset`.
struct BodyPart {
    // Non-empty text makes this a text part; empty text makes it a file part read with pread.
    std::string text;
    // Used only by file parts.
    uint64_t fileOffset = 0;
    // Bytes this part adds to the body; for a text part, its text's size.
    uint64_t length = 0;
};

// The body that answers `request` for a file of `size` bytes (`request` asks for ranges).
std::vector<BodyPart> PlanRanges(const RangeRequest& request, uint64_t size) {
    // One range is sent plain, its bytes only; AnswerFile sets its Content-Range header.
    if (request.ranges.size() == 1)
        return {BodyPart{
            {}, request.ranges[0].first, request.ranges[0].last - request.ranges[0].first + 1}};
    std::vector<BodyPart> parts;
    for (const ByteRange& range : request.ranges) {
        // Each range of a multipart body gets a boundary line, its own Content-Range, such as
        // "bytes 0-99/1000" for the first 100 bytes of a 1000-byte file, and a blank line before
        // its bytes.
        std::string head = std::string("\r\n--") + kMultipartBoundary +
                           "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                           std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                           std::to_string(size) + "\r\n\r\n";
        parts.push_back(BodyPart{head, 0, head.size()});
        parts.push_back(BodyPart{{}, range.first, range.last - range.first + 1});
    }
    // The closing boundary, with its trailing "--", ends the multipart body.
    const std::string tail = std::string("\r\n--") + kMultipartBoundary + "--\r\n";
    parts.push_back(BodyPart{tail, 0, tail.size()});
    return parts;
}

// Reads up to `count` bytes of the body from `offset` into `buffer`; the count read, or -1.
ssize_t ReadBody(const std::vector<BodyPart>& parts, int fd, uint64_t offset, char* buffer,
                 size_t count) {
    // Skips whole parts until offset lands inside one: with parts of 60, 100 and 40 bytes, offset
    // 130 reads from byte 70 of the second. Only that part is read, so a call stops at a part's
    // end and the caller asks again for the rest.
    for (const BodyPart& part : parts) {
        if (offset >= part.length) {
            offset -= part.length;
            continue;
        }
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, part.length - offset));
        if (part.text.empty()) {
            // pread is retried when a signal interrupts it; it reads at an explicit offset without
            // moving the descriptor's position.
            ssize_t got;
            do
                got = ::pread(fd, buffer, piece, static_cast<off_t>(part.fileOffset + offset));
            while (got < 0 && errno == EINTR);
            return got;
        }
        part.text.copy(buffer, piece, static_cast<size_t>(offset));
        return static_cast<ssize_t>(piece);
    }
    // An offset at or past the body's end reads nothing and reports failure.
    return -1;
}

// Answers `page` and ends the connection after it, for a request whose body was not read to
// its end. cpp-httplib keeps a connection open whatever the answer says, unless writing the
// answer fails: the provider hands over the whole page and then reports a failure.
void AnswerAndClose(httplib::Response& response, const std::string& page) {
    // Held by a shared pointer so the provider, which runs after this handler returns, still has
    // the page.
    auto content = std::make_shared<std::string>(page);
    response.set_header("Connection", "close");
    response.set_content_provider(content->size(), "text/html",
                                  [content](size_t offset, size_t length, httplib::DataSink& sink) {
                                      if (offset < content->size())
                                          sink.write(content->data() + offset,
                                                     std::min(length, content->size() - offset));
                                      return false;
                                  });
}

// "2024-05-01T12:00:00Z" for now.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The request's Content-Length when it has a well-formed one.
std::optional<uint64_t> ContentLength(const httplib::Request& request) {
    if (!request.has_header("Content-Length"))
        return std::nullopt;
    const std::string text = request.get_header_value("Content-Length");
    uint64_t value = 0;
    // A missing, non-numeric, partly numeric or 64-bit-overflowing value gives nullopt, leaving
    // the bound to the body reading itself.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

FileHostServer::FileHostServer(FileHostStore& store, ServeOptions options)
    : store_(store), options_(std::move(options)),
      server_(std::make_unique<TBoundedHttpServer>(options_.limits)),
      signingKey_(store_.SigningKey()) {
    // RenameHeader first moves a header the client sent as X-Client-Range aside to
    // X-Client-Range-, and only then renames Range into that name, so AnswerFile reads only the
    // client's Range there. In the other order the renamed Range would be moved aside too.
    server_->SetHeadRewrite([](std::string& head) {
        TBoundedHttpServer::RenameHeader(head, kRangeHeader, std::string(kRangeHeader) + "-");
        TBoundedHttpServer::RenameHeader(head, "Range", kRangeHeader);
    });
    // Counts down from stallCount as ranged answers take a stall.
    stallsLeft_ = options_.stallCount;
    // Bounds bodies the library reads itself, such as the link check's form; POST / reads its own
    // body and keeps its own bounds.
    server_->set_payload_max_length(kMaxFormBody);
    if (options_.log) {
        // Logs each request as it arrives, its Range read under the renamed header; returning
        // Unhandled lets routing go on.
        server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            const std::string range = request.get_header_value(kRangeHeader);
            std::fprintf(stderr, "%lld.%03lld %s %s %s %s start\n",
                         static_cast<long long>(now.count() / 1000),
                         static_cast<long long>(now.count() % 1000), request.remote_addr.c_str(),
                         request.method.c_str(), request.target.c_str(),
                         range.empty() ? "-" : range.c_str());
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Runs after the answer and adds its status, so each request shows as a start line and an
        // end line.
        server_->set_logger([](const httplib::Request& request, const httplib::Response& response) {
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            const std::string range = request.get_header_value(kRangeHeader);
            std::fprintf(stderr, "%lld.%03lld %s %s %s %s -> %d\n",
                         static_cast<long long>(now.count() / 1000),
                         static_cast<long long>(now.count() % 1000), request.remote_addr.c_str(),
                         request.method.c_str(), request.target.c_str(),
                         range.empty() ? "-" : range.c_str(), response.status);
        });
    }
    Routes();
}

FileHostServer::~FileHostServer() = default;

TServeHooks FileHostServer::Hooks() {
    TServeHooks hooks;
    // DownloadAddress names this server by this address when publicUrl is empty.
    hooks.Bound = [this](const TListenAddress& bound) {
        address_ = bound.ToString().toStdString();
    };
    hooks.Stopping = [this] {
        Stopping();
    };
    return hooks;
}

void FileHostServer::Stopping() {
    {
        // The flag is set under the mutex SleepUntil waits with, so a waiter cannot check the
        // flag, miss the notify and sleep on to its deadline.
        std::lock_guard guard(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
}

bool FileHostServer::SleepUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(stopMutex_);
    // The predicate ends the wait as soon as stopping_ is set and covers spurious wake-ups.
    stopSignal_.wait_until(lock, deadline, [this] { return stopping_.load(); });
    return !stopping_;
}

bool FileHostServer::NextAnswerIsCut() {
    if (options_.resetShare <= 0)
        return false;
    // Answer k is cut when the running share crosses a whole number: exactly that share of
    // answers, spread evenly, the same on every run.
    const uint64_t k = fileAnswers_++;
    // With resetShare 0.25, answers 0 to 2 compare floor 0 with floor 0, and answer 3 compares
    // floor(1.0) = 1 with floor(0.75) = 0, so every fourth answer is cut. fileAnswers_ is atomic,
    // so concurrent answers each take their own k.
    return std::floor((k + 1) * options_.resetShare) > std::floor(k * options_.resetShare);
}

void FileHostServer::Routes() {
    server_->Get("/", [this](const httplib::Request& request, httplib::Response& response) {
        // c=abuse is checked before d, so the abuse form wins when both are given.
        if (request.get_param_value("c") == "abuse") {
            response.set_content(AbuseFormPage(), "text/html; charset=utf-8");
            return;
        }
        const std::string id = request.get_param_value("d");
        if (id.empty()) {
            response.set_content(Page("File host", "<form method=\"post\" action=\"/\">"
                                                   "<input name=\"username\"><input "
                                                   "name=\"password\" type=\"password\">"
                                                   "<input type=\"hidden\" name=\"login\" "
                                                   "value=\"1\"></form>"),
                                 "text/html");
            return;
        }
        const auto file = store_.Find(id);
        // An unknown id and a disabled file get the same 404.
        if (!file || !file->available) {
            response.status = 404;
            response.set_content(Page("File host", "The file is not available."), "text/html");
            return;
        }
        response.set_content(Page("File host", "File: " + HtmlEscape(file->name)), "text/html");
    });

    // The body is read here rather than by the library, which refuses form bodies over 8 KiB:
    // the abuse form takes up to kMaxReportBody. The library reads no form field of the body
    // into the request's parameters, so "c" is the query's.
    server_->Post("/", [this](const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& content) {
        const bool abuse = request.get_param_value("c") == "abuse";
        const size_t limit = abuse ? kMaxReportBody : kMaxLoginBody;
        if (request.is_multipart_form_data()) {
            response.status = 415;
            response.set_content(Page("File host", "Send the form as a plain form."), "text/html");
            return;
        }
        // A refused body up to kMaxFormBody is still read (and dropped), so that the client gets
        // to read the refusal and the connection stays in step; a larger one ends it.
        const auto tooLarge = [&response](bool endConnection) {
            response.status = 413;
            const std::string page = Page("File host", "The form is too large.");
            if (endConnection)
                AnswerAndClose(response, page);
            else
                response.set_content(page, "text/html");
        };
        // A declared length over kMaxFormBody is refused before any reading, and the connection
        // ends because the body stays unread.
        if (const auto length = ContentLength(request); length && *length > kMaxFormBody)
            return tooLarge(true);
        std::string body;
        size_t received = 0;
        // Counts every byte but keeps only those within limit; past kMaxFormBody it returns false
        // and reading stops. With the login limit of 8192, a 10000-byte body is read whole and
        // dropped, then answered 413 on a kept connection; a 2 MiB body stops after 1 MiB and ends
        // the connection.
        const bool read = content([&](const char* data, size_t length) {
            received += length;
            if (received > kMaxFormBody)
                return false;
            if (received <= limit)
                body.append(data, length);
            return true;
        });
        // Checked before the read result: stopping past kMaxFormBody also makes read false, and
        // that case must still answer 413, not 400.
        if (received > limit)
            return tooLarge(received > kMaxFormBody);
        if (!read) {
            response.status = 400;
            response.set_content(Page("File host", "The form did not arrive whole."), "text/html");
            return;
        }
        if (abuse)
            PostAbuse(request, body, response);
        else
            PostLogin(body, response);
    });

    server_->Get(
        "/mgr_dl.php", [this](const httplib::Request& request, httplib::Response& response) {
            // An unknown token gets 403 before the file id is looked up.
            if (!store_.IsToken(request.get_param_value("u"))) {
                response.status = 403;
                response.set_content(Page("File host", "Please log in."), "text/html");
                return;
            }
            const auto file = store_.Find(request.get_param_value("d"));
            if (!file || !file->available) {
                response.status = 404;
                response.set_content(Page("File host", "The file is not available."), "text/html");
                return;
            }
            // DownloadAddress signs the address unless filesUrl is set.
            response.set_redirect(DownloadAddress(*file), 302);
        });

    server_->Get(R"(/files/([A-Z0-9]{8})/([^/]+))", [this](const httplib::Request& request,
                                                           httplib::Response& response) {
        const auto file = store_.Find(request.matches[1]);
        // The name in the path must equal the stored name, so a known id under another name is
        // 404.
        if (!file || !file->available || file->name != std::string(request.matches[2])) {
            response.status = 404;
            response.set_content(Page("File host", "Not found."), "text/html");
            return;
        }
        // Checks e and s against the id, name and current time with the store's signing key, the
        // same inputs SignDownload takes in DownloadAddress.
        if (!VerifyDownload(signingKey_, file->id, file->name, request.get_param_value("e"),
                            request.get_param_value("s"), std::time(nullptr))) {
            response.status = 403;
            response.set_content(Page("File host", "This download address is not valid or has "
                                                   "expired; please ask for the file again."),
                                 "text/html");
            return;
        }
        // The shared OpenFile is captured by the content provider, so the descriptor stays open
        // across its calls and closes when the last copy goes.
        auto open = std::make_shared<OpenFile>();
        open->fd = store_.OpenStoredFile(*file);
        struct stat info {};
        // The size used for ranges comes from fstat on the open descriptor, not from the store's
        // record.
        if (open->fd < 0 || ::fstat(open->fd, &info) != 0) {
            response.status = 404;
            response.set_content(Page("File host", "Not found."), "text/html");
            return;
        }
        AnswerFile(request, response, open, static_cast<uint64_t>(info.st_size));
    });

    server_->Post("/mgr_linkcheck.php",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      std::string answer;
                      size_t positions = 0;
                      // Only keys of "id" followed by at least one digit count, such as id0 or
                      // id17; each keeps its key in the answer, so "id3=abc" answers "id3=0" when
                      // abc is available and "id3=1" otherwise.
                      for (const auto& [key, value] : ParseForm(request.body)) {
                          if (key.size() < 3 || key.compare(0, 2, "id") != 0 ||
                              key.find_first_not_of("0123456789", 2) != std::string::npos)
                              continue;
                          // Positions past kMaxLinkCheckPositions go unanswered.
                          if (++positions > kMaxLinkCheckPositions)
                              break;
                          // An empty value is answered as unavailable without asking the store.
                          const auto file = value.empty() ? std::nullopt : store_.Find(value);
                          if (!answer.empty())
                              answer += '&';
                          answer += key + "=" + (file && file->available ? "0" : "1");
                      }
                      response.set_content(answer, "text/plain");
                  });
}

std::string FileHostServer::DownloadAddress(const StoredFile& file) const {
    const std::string path = "/" + file.id + "/" + EncodePathSegment(file.name);
    // Trailing slashes are dropped so the path's leading slash is not doubled; these addresses
    // carry no e or s.
    if (!options_.filesUrl.empty()) {
        std::string base = options_.filesUrl;
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        return base + path;
    }
    std::string base = options_.publicUrl.empty() ? "http://" + address_ : options_.publicUrl;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    // An absolute Unix time: with a one-hour linkLifetime, a link made at time T carries e=T+3600
    // and the signature made for that e.
    const int64_t expiry = std::time(nullptr) + options_.linkLifetime.count();
    return base + "/files" + path + "?e=" + std::to_string(expiry) +
           "&s=" + SignDownload(signingKey_, file.id, file.name, expiry);
}

void FileHostServer::AnswerFile(const httplib::Request& request, httplib::Response& response,
                                std::shared_ptr<OpenFile> open, uint64_t size) {
    // Sent on every file answer, the 416 included.
    response.set_header("Accept-Ranges", "bytes");
    const RangeRequest ranges = ParseRangeHeader(request.get_header_value(kRangeHeader), size);
    if (ranges.kind == RangeRequest::Kind::Unsatisfiable) {
        response.status = 416;
        // A 416 carries only this header and no body.
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    auto parts = std::make_shared<std::vector<BodyPart>>();
    std::string type = "application/octet-stream";
    response.status = 200;
    if (ranges.kind == RangeRequest::Kind::Whole) {
        // Without a usable Range the body is one file part covering the whole file.
        parts->push_back(BodyPart{{}, 0, size});
    } else {
        response.status = 206;
        *parts = PlanRanges(ranges, size);
        // One range gets Content-Range and the plain octet-stream type; several use the multipart
        // type with the boundary that PlanRanges wrote into the parts.
        if (ranges.ranges.size() == 1)
            response.set_header("Content-Range", "bytes " + std::to_string(ranges.ranges[0].first) +
                                                     "-" + std::to_string(ranges.ranges[0].last) +
                                                     "/" + std::to_string(size));
        else
            type = std::string("multipart/byteranges; boundary=") + kMultipartBoundary;
    }
    // Sums text and file parts alike, so total is the exact body length given to the provider.
    uint64_t total = 0;
    for (const BodyPart& part : *parts)
        total += part.length;
    // Only the whole of an empty file gives zero; every served range holds at least one byte.
    if (total == 0) {
        response.set_content("", type);
        return;
    }
    // Drawn for every non-empty file answer, whole or ranged, so the share counts both.
    const bool cut = NextAnswerIsCut();
    bool stall = false;
    // The load skips the decrement once stalls are used up; when two answers race for the last
    // stall, only the one whose fetch_sub saw a positive count stalls.
    if (ranges.kind == RangeRequest::Kind::Ranges && stallsLeft_.load() > 0)
        stall = stallsLeft_.fetch_sub(1) > 0;
    const int64_t rate = options_.rateLimit;
    const int stallSeconds = options_.stallSeconds;
    // Each answer (so each connection, one answer at a time) keeps its own pace and count.
    struct Progress {
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        uint64_t sent = 0;
    };
    auto progress = std::make_shared<Progress>();
    response.set_content_provider(
        static_cast<size_t>(total), type,
        [this, open, parts, progress, total, cut, stall, rate,
         stallSeconds](size_t offset, size_t length, httplib::DataSink& sink) {
            // At most kChunkSize per call, and with a rate at most a tenth of a second's worth: at
            // 100000 bytes per second, 10000 bytes; a rate under 10 still sends one byte.
            size_t piece = std::min(length, kChunkSize);
            if (rate > 0)
                piece = std::min(
                    piece, std::max<size_t>(1, static_cast<size_t>(rate) / kPacingSlicesPerSecond));
            // Cut and stalled answers send exactly half the body: with total 1001, half is 500,
            // pieces shrink to the 500 - sent still owed, and the call that finds sent at 500 ends
            // the answer, after the stall's wait when stalling.
            if (cut || stall) {
                const uint64_t half = total / 2;
                if (progress->sent >= half) {
                    if (stall)
                        SleepUntil(std::chrono::steady_clock::now() +
                                   std::chrono::seconds(stallSeconds));
                    return false;
                }
                piece = std::min<size_t>(piece, std::max<uint64_t>(1, half - progress->sent));
            }
            std::vector<char> buffer(piece);
            // The library's offset drives the read; progress->sent counts only bytes written, for
            // pacing and the halfway point.
            const ssize_t got = ReadBody(*parts, open->fd, offset, buffer.data(), piece);
            // A failed or empty read ends the answer short of its announced length.
            if (got <= 0)
                return false;
            // A piece leaves once the pace has earned it, so the answer takes its full
            // time and its last byte ends it: no wait after it holds the connection.
            if (rate > 0) {
                // The due time is when sent plus this piece has been earned: at 100000 bytes per
                // second the first 10000 bytes leave at start + 0.1 s, the next at start + 0.2 s;
                // a stop during the wait ends the answer.
                const auto due =
                    progress->start + std::chrono::microseconds(static_cast<int64_t>(
                                          (progress->sent + static_cast<uint64_t>(got)) * 1e6 /
                                          static_cast<double>(rate)));
                if (!SleepUntil(due))
                    return false;
            }
            // A failed write ends the provider with false.
            if (!sink.write(buffer.data(), static_cast<size_t>(got)))
                return false;
            progress->sent += static_cast<uint64_t>(got);
            return true;
        });
}

void FileHostServer::PostLogin(const std::string& body, httplib::Response& response) {
    const auto fields = ParseForm(body);
    const std::string name = FormValue(fields, "username");
    const std::string password = FormValue(fields, "password");
    std::optional<std::string> token;
    // All three fields must be there, with login equal to 1, before the store is asked; anything
    // less gets the same mismatch page as a wrong password.
    if (FormValue(fields, "login") == "1" && !name.empty() && !password.empty())
        token = store_.Login(name, password);
    if (!token) {
        response.set_content(Page("File host", "Username and password do not match."), "text/html");
        return;
    }
    // The cookie holds the token Login returned, with the attributes of kCookieAttributes.
    response.set_header("Set-Cookie", "user=" + *token + kCookieAttributes);
    response.set_redirect("/", 302);
}

void FileHostServer::PostAbuse(const httplib::Request& request, const std::string& body,
                               httplib::Response& response) {
    std::vector<FieldCut> cuts;
    // ReadAbuseForm fills cuts with the fields it shortened, which the thanks page names.
    AbuseReport report = ReadAbuseForm(body, cuts);
    if (IsEmptyReport(report)) {
        response.status = 400;
        response.set_content(AbuseFormPage("Please name the links or say what is wrong."),
                             "text/html; charset=utf-8");
        return;
    }
    // Time and address come from the server, not from the form.
    report.time = UtcNow();
    report.address = request.remote_addr;
    try {
        store_.AppendReport(ReportLine(report));
    } catch (const StoreError& error) {
        std::fprintf(stderr, "tavilon-filehost: an abuse report was not stored: %s\n",
                     error.what());
        response.status = 500;
        response.set_content(Page("File host", "The report could not be stored; please try "
                                               "again later."),
                             "text/html");
        return;
    }
    response.set_content(AbuseThanksPage(cuts), "text/html; charset=utf-8");
}

} // namespace filehost
