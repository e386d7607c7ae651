#include "server/Server.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "lobby/Admission.h"
#include "net/AddressLimit.h"
#include "net/Failure.h"
#include "net/Outbox.h"
#include "net/Socket.h"
#include "util/Limits.h"
#include "util/Thread.h"
#include "web/WebServer.h"

std::atomic<int> ServerRunning{1};

void ConsoleProc() {
  int ignored = 0;
  // Skips blank lines; any other text, or the end of input, ends the read and stops the server.
  (void)std::scanf("%d", &ignored);
  ServerRunning = 0;
}

void SignalProc(const sigset_t* signals) {
  int received = 0;
  sigwait(signals, &received);
  ServerRunning = 0;
}

namespace {

constexpr int kStopPollMs = 20;

void PrintBanner(int port, int webPort) {
  std::printf("clubhouse game server %s\n", CLUBHOUSE_VERSION);
  std::printf("Report problems to the clubhouse maintainers.\n\n");
  std::printf("Demonstrates an object oriented server that can handle\n");
  std::printf("any number of chess games with 2 players and any number of\n");
  std::printf("watchers per game.\n\n");
  std::printf("Connect to this server with a telnet client, for example: telnet localhost %d\n", port);
  if (port == limits::kDefaultPort) {
    std::printf("Server uses port 23 (telnet default).\n");
  } else {
    std::printf("Server uses port %d.\n", port);
  }
  if (webPort != 0) std::printf("Play from a browser too: http://localhost:%d/\n", webPort);
  std::printf("Ctrl+c exits server");
  std::fflush(stdout);
}

void PrintFailure(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

// False when the socket could not be made, bound or set listening.
bool OpenListeningSocket(Socket& listening, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  try {
    listening.Create(SOCK_STREAM);
    listening.Bind(address);
    listening.Listen();
  } catch (const Failure& failure) {
    listening.CloseIfOpen();
    PrintFailure(failure.Text());
    return false;
  }
  if (!StartThread([&listening] { AcceptProc(&listening); })) PrintFailure("Unable to start AcceptProc");
  return true;
}

// Without a console the server stops on SIGTERM or SIGINT. They are blocked before any thread
// starts, so that every thread inherits the mask and only SignalProc receives them.
sigset_t* BlockStopSignals() {
  static sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return &stopSignals;
}

// Every user costs a descriptor; the soft limit is often far below what the system allows.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int RunServer(const Options& options) {
  sigset_t* stopSignals = options.noConsole ? BlockStopSignals() : nullptr;
  // A log written to a pipe whose reader has gone must not end the server.
  signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  ConnectionsPerAddress.SetMost(options.maxPerAddress);
  PrintBanner(options.port, options.webPort);
  StartOutboxWriter();
  // Never destroyed: an admission thread may still be about to wait on it when the process ends.
  static Socket& listening = *new Socket;
  // A service that cannot listen must fail where its manager sees it; a console waits for its operator.
  const bool telnetListening = OpenListeningSocket(listening, options.port);
  const bool webListening = options.webPort == 0 || StartWebServer(options.webPort);
  if (!(telnetListening && webListening) && options.noConsole) return 1;
  const bool watching =
      options.noConsole ? StartThread([stopSignals] { SignalProc(stopSignals); }) : StartThread(ConsoleProc);
  if (!watching) {
    // Nothing could stop it in order: the server stops at once instead.
    PrintFailure("Unable to start the stop watcher");
    ServerRunning = 0;
  }
  while (ServerRunning) std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
  try {
    listening.Close();
  } catch (const Failure& failure) {
    PrintFailure(failure.Text());
    return 1;
  }
  if (options.webPort != 0) StopWebServer();
  std::this_thread::sleep_for(std::chrono::milliseconds(limits::kShutdownPauseMs));
  return webListening ? 0 : 1;
}
