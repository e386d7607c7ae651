#include "harness/ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "harness/Network.h"
#include "harness/Texts.h"

namespace harness {

using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void Refuse(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

int OpenForWriting(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Refuse("cannot write " + path);
  return fd;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// This process's environment with `overrides` (NAME=VALUE) in place of the variables they name.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
  const auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::none_of(overrides.begin(), overrides.end(),
                     [&](const std::string& set) { return name(set) == name(*variable); })) {
      environment.emplace_back(*variable);
    }
  }
  environment.insert(environment.end(), overrides.begin(), overrides.end());
  return environment;
}

// The strings as the null-terminated array that exec takes.
std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

int PortAmong(const std::vector<std::string>& arguments) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--port" && i + 1 < arguments.size()) return std::atoi(arguments[i + 1].c_str());
    if (arguments[i].starts_with("--port=")) return std::atoi(arguments[i].c_str() + 7);
  }
  return 0;
}

}  // namespace

ServerProcess::ServerProcess(ServerCommand command)
    : noConsole_(std::count(command.arguments.begin(), command.arguments.end(), "--no-console") > 0),
      port_(PortAmong(command.arguments)) {
  std::string prefix = command.logs;
  if (prefix.empty()) {
    std::string folder = (std::filesystem::temp_directory_path() / "clubhouse-server-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) Refuse("mkdtemp");
    temporaryFolder_ = folder;
    prefix = folder + "/server";
  }
  outputPath_ = prefix + ".out";
  errorsPath_ = prefix + ".err";
  const int output = OpenForWriting(outputPath_);
  const int errors = OpenForWriting(errorsPath_);
  int console[2];
  if (pipe2(console, O_CLOEXEC) != 0) Refuse("pipe");
  // Everything the child needs is made before the fork: the child only sets up and executes.
  command.arguments.insert(command.arguments.begin(), command.binary);
  const std::vector<char*> argv = NullTerminated(command.arguments);
  std::vector<std::string> environment = EnvironmentWith(command.environment);
  const std::vector<char*> envp = NullTerminated(environment);
  pid_ = fork();
  if (pid_ < 0) Refuse("fork");
  if (pid_ == 0) {
    dup2(console[0], STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(errors, STDERR_FILENO);
    if (command.inChild && !command.inChild()) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(console[0]);
  close(output);
  close(errors);
  consoleFd_ = console[1];
}

ServerProcess::~ServerProcess() {
  Kill();
  if (consoleFd_ >= 0) close(consoleFd_);
  if (!temporaryFolder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(temporaryFolder_, ignored);
  }
}

void ServerProcess::Failed(const std::string&) {}

void ServerProcess::Console(std::string_view text) {
  if (consoleFd_ < 0 || write(consoleFd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    Failed("could not type \"" + std::string(text) + "\" on the console");
  }
}

void ServerProcess::CloseConsole() {
  if (consoleFd_ >= 0) close(consoleFd_);
  consoleFd_ = -1;
}

std::string ServerProcess::Output() const { return ReadFile(outputPath_); }

std::string ServerProcess::Errors() const { return ReadFile(errorsPath_); }

size_t ServerProcess::WaitForOutput(std::string_view text, size_t from, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const std::string now = Output();
    const size_t at = now.find(text, from);
    if (at != std::string::npos) return at + text.size();
    if (Clock::now() > deadline) {
      Failed("server did not write \"" + std::string(text) + "\"; its output:\n" + now);
      return std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> ServerProcess::LogLines() const {
  const std::string output = Output();
  const size_t end = output.find(kBannerEnd);
  std::vector<std::string> lines;
  if (end == std::string::npos) return lines;
  std::istringstream log(output.substr(end + kBannerEnd.size()));
  for (std::string line; std::getline(log, line);) {
    if (!log.eof()) lines.push_back(line);  // a line still being written has no line feed yet
  }
  return lines;
}

size_t ServerProcess::CountLog(const std::string& line) const {
  const auto lines = LogLines();
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

bool ServerProcess::WaitForLogCount(const std::string& line, size_t count, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (CountLog(line) < count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool ServerProcess::WaitForListening(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (IsListening(port_)) return true;
    // A failure text right after the banner means it never will.
    const std::string output = Output();
    const size_t end = output.find(kBannerEnd);
    if (end != std::string::npos) {
      const std::string_view next = std::string_view(output).substr(end + kBannerEnd.size());
      if (next.starts_with("Create\n") || next.starts_with("Bind\n") || next.starts_with("Listen\n")) {
        return false;
      }
    }
    if (!IsRunning() || Clock::now() > deadline) {
      Failed("server does not listen on " + std::to_string(port_) + "; its output:\n" + output);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool ServerProcess::WaitUntilServing(std::chrono::milliseconds limit) {
  return WaitForOutput(kBannerEnd, 0, limit) != std::string::npos && WaitForListening(limit);
}

int ServerProcess::WaitForExit(std::chrono::milliseconds limit) {
  if (exitStatus_ >= 0) return exitStatus_;
  const auto deadline = Clock::now() + limit;
  for (;;) {  // looks at least once, so that a limit of 0 still finds a process that has ended
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus_;
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ServerProcess::IsRunning() { return WaitForExit(std::chrono::milliseconds(0)) < 0; }

int ServerProcess::Stop(std::chrono::milliseconds limit) {
  if (IsRunning()) {
    if (noConsole_) {
      kill(pid_, SIGTERM);
    } else if (consoleFd_ >= 0) {
      Console("0\n");
    }
  }
  const int status = WaitForExit(limit);
  if (status < 0) Kill();
  return status;
}

void ServerProcess::Kill() {
  if (!IsRunning()) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  exitStatus_ = 128 + SIGKILL;
}

int ServerProcess::OpenDescriptors(int below) const {
  std::error_code error;
  int count = 0;
  for (auto entry = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (std::atoi(entry->path().filename().c_str()) < below) ++count;
  }
  return error ? -1 : count;
}

std::vector<std::string> SanitizerReports(std::string_view errors) {
  // "Sanitizer" is in every line that opens or sums up a report of AddressSanitizer,
  // LeakSanitizer, ThreadSanitizer or UndefinedBehaviorSanitizer ("ERROR: AddressSanitizer",
  // "WARNING: ThreadSanitizer", "SUMMARY: ..."); "runtime error:" opens UndefinedBehaviorSanitizer's
  // one-line reports.
  static constexpr std::string_view kMarks[] = {"Sanitizer", "runtime error:", "SUMMARY:"};
  std::vector<std::string> reports;
  std::istringstream lines{std::string(errors)};
  for (std::string line; std::getline(lines, line);) {
    if (std::any_of(std::begin(kMarks), std::end(kMarks),
                    [&](std::string_view mark) { return line.find(mark) != std::string::npos; })) {
      reports.push_back(line);
    }
  }
  return reports;
}

}  // namespace harness
