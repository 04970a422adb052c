/*
 * Rewrites an HTTP request line so each "?" of its target after the first becomes "%3F"; a line
 * with no space, or with no "?" in its target, comes back unchanged.
 */
#include "server/metadata/MetadataHttpServer.h"

std::string EscapeExtraQuestionMarks(const std::string& requestLine) {
    const size_t targetStart = requestLine.find(' ');
    if (targetStart == std::string::npos)
        return requestLine;
    const size_t targetEnd = requestLine.find(' ', targetStart + 1);
    const size_t query = requestLine.find('?', targetStart + 1);
    if (query == std::string::npos || (targetEnd != std::string::npos && query > targetEnd))
        return requestLine;
    std::string result = requestLine.substr(0, query + 1);
    const size_t end = targetEnd == std::string::npos ? requestLine.size() : targetEnd;
    // Example: "GET /find?q=What?+Now HTTP/1.1" becomes "GET /find?q=What%3F+Now HTTP/1.1".
    for (size_t i = query + 1; i < end; ++i)
        result += requestLine[i] == '?' ? std::string("%3F") : std::string(1, requestLine[i]);
    result += requestLine.substr(end);
    return result;
}
