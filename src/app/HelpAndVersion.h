#pragma once

#include <optional>

// The client's answers to --help and --version, given before any window or display is needed.
// nullopt when the command line asks for neither (Qt's own options pass through to Qt).
std::optional<int> AnswerHelpOrVersion(int argc, char* argv[]);
