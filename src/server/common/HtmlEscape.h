#pragma once

#include <string>
#include <string_view>

// `text` with &, <, >, " and ' written as HTML character references.
std::string HtmlEscape(std::string_view text);
