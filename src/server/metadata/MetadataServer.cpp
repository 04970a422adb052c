/*
 * Serves the metadata site over HTTP. The constructor registers one handler per route on the
 * bounded server. Each handler looks the title up in the library by the digits captured from the
 * path, then renders a page or sends the poster's bytes. A missing title gets a 404 with the
 * not-found page, and paths no route matches get the same page through the error handler. The
 * public base address loses its trailing slashes at construction and, when it is empty, is filled
 * in by the Bound hook, so the poster addresses in title pages depend on Hooks() reaching the
 * runner.
 */
#include "server/metadata/MetadataServer.h"

#include "server/metadata/MetadataHttpServer.h"
#include "server/metadata/MetadataPages.h"

namespace {

constexpr const char* HtmlType = "text/html; charset=utf-8";
// Cap on request payloads given to set_payload_max_length; every route registered here is a GET.
constexpr std::size_t MaxRequestBody = 64 * 1024;

// The extension is the title's own, which GetPoster has already matched against the request; any
// extension other than ".png" and ".gif", such as ".jpg" or ".jpeg", is served as image/jpeg.
const char* PictureType(const std::string& extension) {
    if (extension == ".png")
        return "image/png";
    if (extension == ".gif")
        return "image/gif";
    return "image/jpeg";
}

void NotFound(httplib::Response& response, const std::string& what) {
    response.status = 404;
    response.set_content(NotFoundPage(what), HtmlType);
}

} // namespace

MetadataServer::MetadataServer(MetadataLibrary library, std::string publicUrl,
                               const THttpLimits& limits)
    : library_(std::move(library)), publicUrl_(std::move(publicUrl)), http_(limits) {
    http_.SetHeadRewrite([](std::string& head) {
        TBoundedHttpServer::RewriteRequestLine(head, EscapeExtraQuestionMarks);
    });
    while (!publicUrl_.empty() && publicUrl_.back() == '/')
        publicUrl_.pop_back();
    http_.set_payload_max_length(MaxRequestBody);
    // The ID is 1 to 16 digits captured as matches[1], and the trailing slash is optional. The
    // poster route also captures a dot and 3 or 4 lowercase letters as matches[2], so
    // "/poster/tt42.jpeg" gives "42" and ".jpeg".
    http_.Get(R"(/title/tt(\d{1,16})/?)",
              [this](const httplib::Request& q, httplib::Response& r) { GetTitle(q, r); });
    http_.Get(R"(/title/tt(\d{1,16})/plotsummary/?)",
              [this](const httplib::Request& q, httplib::Response& r) { GetPlotSummary(q, r); });
    http_.Get(R"(/poster/tt(\d{1,16})(\.[a-z]{3,4}))",
              [this](const httplib::Request& q, httplib::Response& r) { GetPoster(q, r); });
    // Only the path is matched here; GetSearch parses the raw target itself because its parameters
    // are split on ";" rather than "&".
    http_.Get("/find",
              [this](const httplib::Request& q, httplib::Response& r) { GetSearch(q, r); });
    // httplib calls this for error statuses. The body is set only when a handler has not already
    // written one, so the handlers' own 404 and 500 pages are kept, and an unmatched path gets a
    // page naming that path.
    http_.set_error_handler([](const httplib::Request& q, httplib::Response& r) {
        if (r.body.empty())
            r.set_content(NotFoundPage(q.path), HtmlType);
    });
}

TServeHooks MetadataServer::Hooks() {
    TServeHooks hooks;
    hooks.Bound = [this](const TListenAddress& bound) {
        if (publicUrl_.empty())
            publicUrl_ = "http://" + bound.ToString().toStdString();
    };
    return hooks;
}

void MetadataServer::GetTitle(const httplib::Request& request, httplib::Response& response) const {
    const MetadataTitle* title = library_.Find(request.matches[1].str());
    if (!title)
        return NotFound(response, "No title tt" + request.matches[1].str());
    // The related titles and publicUrl_ go to the page so that it can link them and give their
    // posters absolute addresses.
    response.set_content(
        TitlePage(*title, library_.Related(title->id, MetadataLibrary::RelatedTitles), publicUrl_),
        HtmlType);
}

void MetadataServer::GetPlotSummary(const httplib::Request& request,
                                    httplib::Response& response) const {
    const MetadataTitle* title = library_.Find(request.matches[1].str());
    if (!title)
        return NotFound(response, "No title tt" + request.matches[1].str());
    response.set_content(PlotSummaryPage(*title), HtmlType);
}

void MetadataServer::GetPoster(const httplib::Request& request, httplib::Response& response) const {
    const MetadataTitle* title = library_.Find(request.matches[1].str());
    // A 404 also covers a request whose extension differs from the title's own, so
    // "/poster/tt42.png" is not found when the poster is a .jpg.
    if (!title || title->poster.empty() || title->posterExtension != request.matches[2].str())
        return NotFound(response, "No poster");
    std::string content;
    // Reads at most MaxPosterSize bytes of the poster from its own folder by file name. A failed
    // read is a server-side 500, not a 404, because the title does claim a poster.
    if (!ReadFileWithoutLinks(title->poster.parent_path(), title->poster.filename().string(),
                              MetadataLibrary::MaxPosterSize, content)) {
        response.status = 500;
        response.set_content(NotFoundPage("Unreadable poster"), HtmlType);
        return;
    }
    response.set_content(content, PictureType(title->posterExtension));
}

void MetadataServer::GetSearch(const httplib::Request& request, httplib::Response& response) const {
    // request.target still holds the query string, which ParseSearchQuery needs.
    const SearchQuery query = ParseSearchQuery(request.target);
    response.set_content(SearchPage(library_.Search(query.words, query.max)), HtmlType);
}
