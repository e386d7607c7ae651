#include "server/Options.h"

#include <charconv>
#include <limits>
#include <string_view>

#include "util/Limits.h"

const char* const kUsage =
    "Usage: clubhouse [--port N] [--no-console] [--max-per-address N]\n"
    "A telnet game server: chat in the lobby, play chess or checkers, watch games.\n"
    "  --port N               listen on TCP port N (1 to 65535) instead of 23; also --port=N\n"
    "  --no-console           read no console; stop on SIGTERM or SIGINT (for a service manager)\n"
    "  --max-per-address N    let one client address have at most N connections at once\n"
    "                         (default 32, 0 for no limit; more for many users behind one\n"
    "                         address, a school's for example); also --max-per-address=N\n"
    "  -V, --version          print the version and exit\n"
    "  -h, --help             show this text and exit\n"
    "Without --no-console, a number (or any other text) and Enter on the console stops the server.\n";

namespace {

constexpr std::string_view kPortEquals = "--port=";
constexpr std::string_view kMaxPerAddressEquals = "--max-per-address=";

std::optional<int> ParseNumber(std::string_view text, int least, int most) {
  int number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc() || stop != end || number < least || number > most) return std::nullopt;
  return number;
}

bool SetPort(Options& options, std::string_view text, std::string& error) {
  const auto port = ParseNumber(text, 1, 65535);
  if (!port) {
    error = "clubhouse: not a port from 1 to 65535: " + std::string(text);
    return false;
  }
  options.port = *port;
  return true;
}

bool SetMaxPerAddress(Options& options, std::string_view text, std::string& error) {
  const auto most = ParseNumber(text, 0, std::numeric_limits<int>::max());
  if (!most) {
    error = "clubhouse: not a number of connections (0 for no limit): " + std::string(text);
    return false;
  }
  options.maxPerAddress = *most;
  return true;
}

}  // namespace

std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error) {
  Options options;
  options.port = limits::kDefaultPort;
  options.maxPerAddress = limits::kMostPerAddress;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      options.showHelp = true;
    } else if (argument == "--version" || argument == "-V") {
      options.showVersion = true;
    } else if (argument == "--no-console") {
      options.noConsole = true;
    } else if (argument == "--port") {
      if (i + 1 == argc) {
        error = "clubhouse: --port needs a port number (1 to 65535)";
        return std::nullopt;
      }
      if (!SetPort(options, argv[++i], error)) return std::nullopt;
    } else if (argument.starts_with(kPortEquals)) {
      if (!SetPort(options, std::string_view(argument).substr(kPortEquals.size()), error)) return std::nullopt;
    } else if (argument == "--max-per-address") {
      if (i + 1 == argc) {
        error = "clubhouse: --max-per-address needs a number of connections (0 for no limit)";
        return std::nullopt;
      }
      if (!SetMaxPerAddress(options, argv[++i], error)) return std::nullopt;
    } else if (argument.starts_with(kMaxPerAddressEquals)) {
      const auto text = std::string_view(argument).substr(kMaxPerAddressEquals.size());
      if (!SetMaxPerAddress(options, text, error)) return std::nullopt;
    } else {
      error = "clubhouse: unknown argument: " + argument + " (try --help)";
      return std::nullopt;
    }
  }
  return options;
}
