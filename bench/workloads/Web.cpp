// web: the fan-out again with users who came in over the web page's WebSocket, whose bytes are
// the telnet dialogue's, next to the same users over telnet; and the server's memory per user of
// each kind, logged in and in the lobby.
// web-tls: the same fan-out over plain WebSocket and then over WSS, the server's TLS on a
// certificate made for the run, back to back.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <type_traits>

#include "bench/ChatLines.h"
#include "bench/Logins.h"
#include "bench/Server.h"
#include "bench/Sockets.h"
#include "bench/Workload.h"
#include "bench/workloads/Fanout.h"
#include "harness/Certificates.h"
#include "harness/Texts.h"

namespace bench {

namespace {

namespace ssl = boost::asio::ssl;
using Tcp = boost::asio::ip::tcp;

struct Sizes {
  int users = 1000;     // over WebSocket, and then as many over telnet
  int tlsUsers = 1000;  // over WebSocket, and then as many over WSS
} sizes;

using PlainWebSocket = boost::beast::websocket::stream<Tcp::socket>;
// Beast's TLS stream sends a frame as one record, as a browser does, not its header apart.
using SecureWebSocket = boost::beast::websocket::stream<boost::beast::ssl_stream<Tcp::socket>>;

// Users logged in over WebSocket (plain or over TLS, as `Stream` is): logged in one by one from a
// few threads, then read by a few threads of one I/O context, each user's messages handed to its
// Session as telnet bytes would be.
template <class Stream>
class WebUsers {
 public:
  static constexpr bool kSecure = std::is_same_v<Stream, SecureWebSocket>;

  // Over TLS the users trust the certificate in file `trusted` alone.
  WebUsers(int port, int count, const Settings& settings, const std::string& trusted = {})
      : threadCount_(settings.threads) {
    if constexpr (kSecure) {
      tls_.set_verify_mode(ssl::verify_peer);
      tls_.load_verify_file(trusted);
    }
    for (int i = 0; i < count; ++i) users_.push_back(std::make_unique<User>(NewStream()));
    std::atomic<int> next{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 8; ++t) {
      loggers.emplace_back([&] {
        for (int i = next++; i < count; i = next++) {
          if (LogIn(*users_[static_cast<size_t>(i)], port)) ++loggedIn;
        }
      });
    }
    for (auto& logger : loggers) logger.join();
  }
  ~WebUsers() { StopReading(); }
  WebUsers(const WebUsers&) = delete;
  WebUsers& operator=(const WebUsers&) = delete;

  // Starts reading every user into `sessions` (one a user, in order).
  void StartReading(const std::vector<Session*>& sessions) {
    for (size_t i = 0; i < users_.size(); ++i) {
      users_[i]->session = sessions[i];
      ReadNext(*users_[i]);
    }
    for (int t = 0; t < threadCount_; ++t) threads_.emplace_back([this] { context_.run(); });
  }

  void StopReading() {
    context_.stop();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  // Sends `text` as one message from user `index`, on that user's strand, behind what it sends
  // already. The next line may be sent before the last write's end has run, and a WebSocket
  // takes one write at a time.
  void Send(size_t index, std::string text) {
    User& user = *users_[index];
    boost::asio::post(user.ws.get_executor(), [&user, text = std::move(text)]() mutable {
      user.outgoing.push_back(std::move(text));
      if (user.outgoing.size() == 1) WriteNext(user);
    });
  }

  size_t size() const { return users_.size(); }

  std::atomic<int> loggedIn{0};

 private:
  struct User {
    explicit User(Stream stream) : ws(std::move(stream)) {}
    Stream ws;
    boost::beast::flat_buffer buffer;
    Session* session = nullptr;
    std::deque<std::string> outgoing;  // the first is being written; on the user's strand
  };

  static void WriteNext(User& user) {
    user.ws.text(true);
    user.ws.async_write(boost::asio::buffer(user.outgoing.front()),
                        [&user](boost::system::error_code failure, size_t) {
                          if (failure) ++SendFailures;
                          user.outgoing.pop_front();
                          if (!user.outgoing.empty()) WriteNext(user);
                        });
  }

  // Connect, the TLS handshake if any, upgrade, the name prompt, the name, the lobby's prompt;
  // every read bounded in time.
  static bool LogIn(User& user, int port) {
    boost::system::error_code failure;
    auto& socket = boost::beast::get_lowest_layer(user.ws);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, failure);
    if (failure) return false;
    timeval limit{10, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if constexpr (kSecure) {
      user.ws.next_layer().handshake(ssl::stream_base::client, failure);
      if (failure) return false;
    }
    user.ws.handshake("127.0.0.1:" + std::to_string(port), "/ws", failure);
    if (failure || !ReadUntil(user, harness::kLoginPromptEnd)) return false;
    user.ws.text(true);
    user.ws.write(boost::asio::buffer(std::string(harness::kLoginName) + "\r\n"), failure);
    return !failure && ReadUntil(user, harness::kLobbyPrompt);
  }

  static bool ReadUntil(User& user, std::string_view text) {
    std::string received;
    while (received.find(text) == std::string::npos) {
      boost::system::error_code failure;
      user.ws.read(user.buffer, failure);
      if (failure) return false;
      const auto data = user.buffer.data();
      received.append(static_cast<const char*>(data.data()), data.size());
      user.buffer.consume(data.size());
    }
    return true;
  }

  void ReadNext(User& user) {
    user.ws.async_read(user.buffer, [this, &user](boost::system::error_code failure, size_t) {
      if (failure) return user.session->OnClosed();
      const auto data = user.buffer.data();
      user.session->OnBytes(static_cast<const char*>(data.data()), data.size(), Now());
      user.buffer.consume(data.size());
      ReadNext(user);
    });
  }

  Stream NewStream() {
    if constexpr (kSecure) {
      return Stream(boost::asio::make_strand(context_), tls_);
    } else {
      return Stream(boost::asio::make_strand(context_));
    }
  }

  const int threadCount_;
  boost::asio::io_context context_;
  ssl::context tls_{ssl::context::tls_client};
  std::vector<std::unique_ptr<User>> users_;
  std::vector<std::thread> threads_;
};

// The fan-out to users who came in over WebSocket, sent by the first of them.
template <class Stream>
LineFigures RunWebFanout(const Settings& settings, WebUsers<Stream>& users) {
  LineRun run(static_cast<int>(users.size()) - 1, settings.fanoutLines, settings.lineBytes);
  run.sendLine = [&](int seq) { users.Send(0, ChatLine(0, seq, settings.lineBytes)); };
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<Session*> reading;
  sessions.push_back(std::make_unique<Session>(-1));  // the sender's echo and prompts are only drained
  reading.push_back(sessions.back().get());
  for (size_t i = 1; i < users.size(); ++i) {
    sessions.push_back(std::make_unique<LineRecipient>(-1, run));
    reading.push_back(sessions.back().get());
  }
  users.StartReading(reading);
  run.Send(0);
  run.WaitUntilComplete(Now() + settings.deadlineSeconds * kSecond);
  users.StopReading();
  return FiguresOf(run);
}

// Server memory per user while `users` are logged in: VmRSS after minus before, in KiB.
double PerUserKiB(long before, long after, int users) {
  return static_cast<double>(after - before) / std::max(users, 1);
}

// The server's VmRSS once the threads of the users just logged in have settled.
long SettledVmRss(const ServerUnderTest& server) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return server.Status("VmRSS");
}

void AddWebFigures(Report& report, const std::string& workload, const std::string& size, const LineFigures& f,
                   double perUser, int lines) {
  AddFanoutFigures(report, workload, size, f);
  report.Add(workload, size, "server VmRSS per user", perUser, "KiB");
  CheckFanout(report, workload + " " + size, f, lines);
}

// The fan-out to `users` over WebSocket, its figures under `workload`; over TLS the server serves
// the certificate in `certificates`.
template <class Stream>
void OverWebSocket(const Settings& settings, int users, const std::string& workload, Report& report,
                   const harness::Certificates* certificates = nullptr) {
  std::vector<std::string> tls;
  if (certificates)
    tls = {"--tls-cert", certificates->Path("server.pem"), "--tls-key", certificates->Path("server.key")};
  ServerUnderTest server(settings.server, report, true, tls);
  const long before = server.Status("VmRSS");
  WebUsers<Stream> web(server.webPort(), users, settings,
                       certificates ? certificates->Path("server.pem") : "");
  if (web.loggedIn != users) {
    Fail(workload + ": only " + std::to_string(web.loggedIn.load()) + " of " + std::to_string(users) +
         " WebSocket users could log in");
  }
  const long after = SettledVmRss(server);
  const LineFigures f = RunWebFanout(settings, web);
  server.Stop();
  AddWebFigures(report, workload, std::to_string(users) + " users", f, PerUserKiB(before, after, users),
                settings.fanoutLines);
}

void OverTelnet(const Settings& settings, const std::string& size, Report& report) {
  ServerUnderTest server(settings.server, report);
  const long before = server.Status("VmRSS");
  long after = 0;
  const LineFigures f =
      TelnetFanout(settings, server, sizes.users, "web over telnet", [&] { after = SettledVmRss(server); });
  AddWebFigures(report, "web over telnet", size, f, PerUserKiB(before, after, sizes.users),
                settings.fanoutLines);
}

void Run(const Settings& settings, Report& report) {
  const std::string size = std::to_string(sizes.users) + " users";
  Progress("web: %d users over WebSocket, one chats %d lines; then the same over telnet", sizes.users,
           settings.fanoutLines);
  OverWebSocket<PlainWebSocket>(settings, sizes.users, "web", report);
  OverTelnet(settings, size, report);
  const double web = report.Value("web", size, "line to last recipient p99");
  const double telnet = report.Value("web over telnet", size, "line to last recipient p99");
  report.AddTarget("web fan-out to " + size + ": p99 within 1.5 times the same over telnet",
                   Format(web) + " ms vs " + Format(telnet) + " ms over telnet (" + Format(web / telnet) +
                       "x); memory per user " + Format(report.Value("web", size, "server VmRSS per user")) +
                       " KiB vs " + Format(report.Value("web over telnet", size, "server VmRSS per user")) +
                       " KiB",
                   web <= 1.5 * telnet);
}

void RunTls(const Settings& settings, Report& report) {
  const std::string size = std::to_string(sizes.tlsUsers) + " users";
  Progress("web-tls: %d users over WebSocket, one chats %d lines; then the same over WSS", sizes.tlsUsers,
           settings.fanoutLines);
  harness::Certificates certificates;
  certificates.MakeSelfSigned("server", "localhost");
  OverWebSocket<PlainWebSocket>(settings, sizes.tlsUsers, "web-tls plain", report);
  OverWebSocket<SecureWebSocket>(settings, sizes.tlsUsers, "web-tls", report, &certificates);
  const double secure = report.Value("web-tls", size, "line to last recipient p99");
  const double plain = report.Value("web-tls plain", size, "line to last recipient p99");
  report.AddTarget("web fan-out to " + size + " over WSS: p99 within 1.5 times the same over plain WebSocket",
                   Format(secure) + " ms vs " + Format(plain) + " ms plain (" + Format(secure / plain) +
                       "x); memory per user " +
                       Format(report.Value("web-tls", size, "server VmRSS per user")) + " KiB vs " +
                       Format(report.Value("web-tls plain", size, "server VmRSS per user")) + " KiB",
                   secure <= 1.5 * plain);
}

}  // namespace

extern const Workload kWeb{
    "web",
    {Count("--web-users", "N", "users of the web fan-out, over WebSocket and over telnet", sizes.users, 2,
           "20")},
    Run,
    [] { return 2 * sizes.users; }};

extern const Workload kWebTls{
    "web-tls",
    {Count("--web-tls-users", "N", "users of the WSS fan-out, over plain WebSocket and over WSS",
           sizes.tlsUsers, 2, "20")},
    RunTls,
    [] { return sizes.tlsUsers; }};

}  // namespace bench
