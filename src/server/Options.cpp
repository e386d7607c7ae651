#include "server/Options.h"

#include <charconv>
#include <string_view>

#include "util/Limits.h"

const char* const kUsage =
    "Usage: clubhouse [--port N] [--web-port N] [--no-console]\n"
    "A telnet game server: chat in the lobby, play chess or checkers, watch games.\n"
    "  --port N       listen on TCP port N (1 to 65535) instead of 23; also --port=N\n"
    "  --web-port N   also serve the web page, to play from a browser, on TCP port N\n"
    "  --no-console   read no console; stop on SIGTERM or SIGINT (for a service manager)\n"
    "  -V, --version  print the version and exit\n"
    "  -h, --help     show this text and exit\n"
    "Without --no-console, a number (or any other text) and Enter on the console stops the server.\n";

namespace {

std::optional<int> ParsePort(std::string_view text) {
  int port = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, port);
  if (error != std::errc() || stop != end || port < 1 || port > 65535) return std::nullopt;
  return port;
}

// The port that the option `name` sets ("--port" or "--web-port"), or null for any other name.
int* PortOf(Options& options, std::string_view name) {
  if (name == "--port") return &options.port;
  if (name == "--web-port") return &options.webPort;
  return nullptr;
}

bool SetPort(int& port, std::string_view text, std::string& error) {
  const auto parsed = ParsePort(text);
  if (!parsed) {
    error = "clubhouse: not a port from 1 to 65535: " + std::string(text);
    return false;
  }
  port = *parsed;
  return true;
}

}  // namespace

std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error) {
  Options options;
  options.port = limits::kDefaultPort;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      options.showHelp = true;
    } else if (argument == "--version" || argument == "-V") {
      options.showVersion = true;
    } else if (argument == "--no-console") {
      options.noConsole = true;
    } else if (int* port = PortOf(options, argument)) {
      if (i + 1 == argc) {
        error = "clubhouse: " + argument + " needs a port number (1 to 65535)";
        return std::nullopt;
      }
      if (!SetPort(*port, argv[++i], error)) return std::nullopt;
    } else if (const size_t equals = argument.find('=');
               equals != std::string::npos && PortOf(options, argument.substr(0, equals))) {
      const std::string_view value = std::string_view(argument).substr(equals + 1);
      if (!SetPort(*PortOf(options, argument.substr(0, equals)), value, error)) return std::nullopt;
    } else {
      error = "clubhouse: unknown argument: " + argument + " (try --help)";
      return std::nullopt;
    }
  }
  return options;
}
