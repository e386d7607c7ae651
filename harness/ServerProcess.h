// Runs the server binary as an operator would: a pipe for its console, and its standard output
// and error going to files, so that nothing it writes can ever hold it up. Start it, type on its
// console, read its output and its log, stop it, scan its standard error for sanitizer reports.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

struct ServerCommand {
  std::string binary;
  std::vector<std::string> arguments;  // after the program name
  // NAME=VALUE entries set for the server on top of this process's environment.
  std::vector<std::string> environment{};
  // Standard output goes to PREFIX.out and standard error to PREFIX.err, which are kept; without
  // a prefix, to files of a temporary folder that goes when the ServerProcess does.
  std::string logs{};
  // Runs in the child just before the binary starts, after its standard input, output and error
  // are in place (resource limits, another user, another output). It may only make system calls;
  // when it returns false the child ends with status 126.
  std::function<bool()> inChild{};
};

class ServerProcess {
 public:
  // Starts the server; it does not wait for it (see WaitUntilServing).
  explicit ServerProcess(ServerCommand command);
  // Kills a server that still runs; removes the temporary files.
  virtual ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The N of "--port N" among the arguments; 0 without.
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Types on the server's console.
  void Console(std::string_view text);
  void CloseConsole();

  // Everything the server has written to standard output (its banner, then its log) or to
  // standard error before this call.
  std::string Output() const;
  std::string Errors() const;
  const std::string& outputPath() const { return outputPath_; }
  const std::string& errorsPath() const { return errorsPath_; }
  // Waits until standard output holds `text` after position `from`; the position after it, or
  // std::string::npos (and Failed) when it does not come in time.
  size_t WaitForOutput(std::string_view text, size_t from = 0,
                       std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The log lines (standard output after the banner), split at line feeds.
  std::vector<std::string> LogLines() const;
  // How many log lines are exactly `line`.
  size_t CountLog(const std::string& line) const;
  // Waits until the log holds `line` at least `count` times; false when it does not in time.
  bool WaitForLogCount(const std::string& line, size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(5));

  // Waits until the server listens on port(); false when it does not, Failed unless the server
  // wrote a start-up failure text after its banner.
  bool WaitForListening(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits for the banner and then for the listening socket (which comes after it), each at most
  // `limit`, so that a client may connect as soon as this returns true.
  bool WaitUntilServing(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // Waits for the process to end; its exit status (128 + the signal when one ended it), or -1
  // when it did not end in time.
  int WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool IsRunning();
  // The exit status once the process is known to have ended; -1 before.
  int exitStatus() const { return exitStatus_; }
  // Stops it as its operator would: a line on the console, or SIGTERM for a server started with
  // --no-console. Its exit status, or -1 when it did not end within `limit` (it is then killed).
  int Stop(std::chrono::milliseconds limit);
  // Ends it at once with SIGKILL.
  void Kill();

  // How many descriptors numbered below `below` the server has open now (-1 when it has gone).
  int OpenDescriptors(int below = INT_MAX) const;

 protected:
  // Called with what went wrong when a wait fails; nothing by default.
  virtual void Failed(const std::string& what);

 private:
  std::string temporaryFolder_;  // "" when the output files are kept
  std::string outputPath_;
  std::string errorsPath_;
  bool noConsole_ = false;
  int port_ = 0;
  pid_t pid_ = -1;
  int consoleFd_ = -1;
  int exitStatus_ = -1;
};

// The lines of a server's standard error that belong to a sanitizer's report.
std::vector<std::string> SanitizerReports(std::string_view errors);

}  // namespace harness
