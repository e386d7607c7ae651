// The command line: the port to listen on, or a request for the usage text.
#pragma once

#include <optional>
#include <string>

struct Options {
  int port = 0;
  bool showHelp = false;
};

// The options of argv, or nothing with `error` set to a one-line explanation.
std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error);

extern const char* const kUsage;
