#pragma once

#include <string>

// The metadata site's clients write search words into the query unencoded, so a target may
// hold a second "?" ("/find?q=What?+Now;mx=20;tt=on"), which cpp-httplib refuses. The server
// reads each request line through this: every "?" of the target after the first one is
// escaped as "%3F".
std::string EscapeExtraQuestionMarks(const std::string& requestLine);
