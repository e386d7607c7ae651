#include "server/Options.h"

#include <charconv>
#include <cstring>

#include "util/Limits.h"

const char* const kUsage =
    "Usage: clubhouse [--port N] [--no-console]\n"
    "A telnet game server: chat in the lobby, play chess or checkers, watch games.\n"
    "  --port N      listen on TCP port N (1 to 65535) instead of 23\n"
    "  --no-console  read no console; stop on SIGTERM or SIGINT (for a service manager)\n"
    "  --version     print the version and exit\n"
    "  --help        show this text and exit\n"
    "Without --no-console, a number (or any other text) and Enter on the console stops the server.\n";

namespace {

std::optional<int> ParsePort(const char* text) {
  int port = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, port);
  if (error != std::errc() || stop != end || port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error) {
  Options options;
  options.port = limits::kDefaultPort;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help") {
      options.showHelp = true;
    } else if (argument == "--version") {
      options.showVersion = true;
    } else if (argument == "--no-console") {
      options.noConsole = true;
    } else if (argument == "--port") {
      if (i + 1 == argc) {
        error = "clubhouse: --port needs a port number (1 to 65535)";
        return std::nullopt;
      }
      const auto port = ParsePort(argv[++i]);
      if (!port) {
        error = std::string("clubhouse: not a port from 1 to 65535: ") + argv[i];
        return std::nullopt;
      }
      options.port = *port;
    } else {
      error = "clubhouse: unknown argument: " + argument + " (try --help)";
      return std::nullopt;
    }
  }
  return options;
}
