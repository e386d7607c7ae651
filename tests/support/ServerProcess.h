// Runs build/clubhouse on a free port with pipes for its console, as an operator would; a
// sanitizer report on the server's standard error fails the test that ran it.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Client.h"

class ServerProcess {
 public:
  // Starts the server with `arguments` after the program name; by default "--port <free port>".
  ServerProcess();
  explicit ServerProcess(std::vector<std::string> arguments);
  // Stops a server still running with SIGTERM (SIGKILL when it has not ended after 3 s), and
  // fails the test when its standard error holds a sanitizer report.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  Client Connect() const { return Client::Connect(port_); }
  // A client that has logged in and read through the first lobby prompt.
  Client ConnectAndLogIn() const;

  // Types on the server's console.
  void Console(const std::string& text);
  void CloseConsole();

  // Everything the server has written to standard output before this call, also what the
  // reader thread has not taken from the pipe yet.
  std::string Output();
  // Waits until standard output holds `text` after position `from`; the position after it, or
  // std::string::npos (and a test failure) when it does not come in time.
  size_t WaitForOutput(const std::string& text, size_t from = 0,
                       std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The log lines (standard output after the banner), split at line feeds.
  std::vector<std::string> LogLines();
  // How many log lines are exactly `line`.
  size_t CountLog(const std::string& line);
  // Waits until the log holds `line` at least `count` times; false when it does not in time.
  bool WaitForLogCount(const std::string& line, size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Everything the server has written to standard error so far.
  std::string Errors();

  // Waits for the process to end; its exit status, or -1 when it did not end in time.
  int WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool IsRunning();
  // How many descriptors the server process has open now.
  int OpenDescriptors() const;

  // Waits until the server listens on port(); false (a test failure unless the server wrote a
  // start-up failure text after its banner) when it does not. The default constructor does this.
  bool WaitForListening(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Whether some socket listens on TCP `port` (IPv4) now.
  static bool IsListening(int port);

  // A port on which nothing listens right now, and which no client socket will take as its own.
  static int FreePort();

 private:
  void Start(std::vector<std::string> arguments);
  void ReadOutput();
  // Appends what pipe `fd` holds now to `into` (outputLock_ held); false at its end.
  static bool DrainPipe(int fd, std::string& into);
  // Fails the test when standard error holds a sanitizer report.
  void CheckErrors();

  int port_ = 0;
  pid_t pid_ = -1;
  int consoleFd_ = -1;
  int outputFd_ = -1;
  int errorFd_ = -1;
  bool errorsChecked_ = false;
  int exitStatus_ = -1;
  std::thread reader_;
  std::mutex outputLock_;
  std::string output_;  // guarded by outputLock_
  std::string errors_;  // guarded by outputLock_
};
