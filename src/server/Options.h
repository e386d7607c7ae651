// The command line: the ports to listen on (telnet's, and the web page's if any), whether a
// console stops the server, how many connections one address may have, or a request for the
// usage text or the version.
#pragma once

#include <optional>
#include <string>

struct Options {
  int port = 0;
  int webPort = 0;         // 0: no web listener
  bool noConsole = false;  // run until SIGTERM or SIGINT instead of reading standard input
  int maxPerAddress = 0;   // connections at once from one client address; 0: no limit
  bool showHelp = false;
  bool showVersion = false;
};

// The options of argv, or nothing with `error` set to a one-line explanation.
std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error);

extern const char* const kUsage;
