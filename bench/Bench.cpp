// Load generator for the clubhouse server. It starts the server itself on a free loopback port,
// drives thousands of clients from a few epoll threads and prints what it measured: capacity,
// login burst, chat fan-out, many chatters and games, next to the floor that one thread of this
// program reaches over plain loopback socket pairs in the same run, and the fan-out to users of
// the web page's WebSocket next to the same over telnet. Every loop is bounded in
// count and time; traffic goes to 127.0.0.1 only.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/Client.h"
#include "harness/Network.h"
#include "harness/ServerProcess.h"
#include "harness/Texts.h"

#ifndef CLUBHOUSE_SERVER_BINARY
#define CLUBHOUSE_SERVER_BINARY "clubhouse"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = int64_t;

// Reads the steady clock, so spans taken between two calls are not bent when the system's wall
// time is set. The value means something only next to another one from this process. Several
// fields below use 0 or -1 for "has not happened yet".
Nanos Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The constant is 64 bits wide, so a deadline such as 120 * kSecond is computed in 64 bits
// although the seconds are an int: 120,000,000,000 would not fit into 32.
constexpr Nanos kSecond = 1'000'000'000;
// A double on purpose: spans are divided by it when they are reported, and 1,500,000 ns must come
// out as 1.5 ms rather than 1.
constexpr double kMs = 1e6;  // nanoseconds in a millisecond

using harness::kLobbyPrompt;
using harness::kLoginPromptEnd;
// LogIn asks for this text as well as a prompt at the end of the bytes, so a prompt alone does not
// pass for a completed login.
constexpr std::string_view kWelcome = "Welcome to the club.";
// Session::OnBytes compares this byte for byte, the blank at the end included. With a text that
// differs from the server's, OnPrompt would not fire, and the prompt would be glued to the front
// of the line that follows it.
constexpr std::string_view kMovePrompt = "What is your move? (?=help) ";
// LogIn sends this same line for all its clients, so they share one name and the sessions tell
// their lines apart by the numbers in the chat text.
const std::string kLoginLine = std::string(harness::kLoginName) + "\r\n";

// The exception unwinds to main, which prints the text and returns 2; on the way the destructors
// run, so a started server is stopped. Call it on the main thread: an exception that leaves the
// function of a std::thread terminates the whole process.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// The attribute makes the compiler check the arguments against the format. It stands on a separate
// declaration because GCC does not accept it in this place on a definition.
void Progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes to standard error, so that standard output holds nothing but the table or, with --json,
// the JSON text.
void Progress(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::fprintf(stderr, "bench: ");
  std::vfprintf(stderr, format, arguments);
  std::fprintf(stderr, "\n");
  va_end(arguments);
}

// ---------------------------------------------------------------------------------------------
// Settings

struct Settings {
  std::string server = CLUBHOUSE_SERVER_BINARY;
  bool json = false;
  bool smoke = false;
  // "floor" is no workload of its own: it switches on the second half of Fanout, Chatters and
  // Paste. With "--workloads fanout" the floor column stays empty, and the target that compares
  // the fan-out with its floor is left out.
  std::vector<std::string> workloads = {"capacity", "burst", "fanout", "chatters", "paste",
                                        "stalled",  "games", "floor",  "web"};
  int capacityUsers = 10000;
  int loginWindow = 100;  // logins in flight at once while users are brought in
  int newLogins = 5;      // single logins timed while every capacity user is held
  int burstClients = 1000;
  std::vector<int> fanoutUsers = {100, 1000, 5000};
  int fanoutLines = 200;
  int chatUsers = 1000;
  int chatSenders = 10;
  int chatLines = 200;
  std::vector<int> pasteUsers = {100, 1000, 5000};
  int pasteLines = 100;
  int stalledUsers = 1000;
  std::vector<int> stalled = {0, 5, 50};
  int stalledLines = 200;
  std::vector<int> games = {1, 100, 1000};
  int gameMoves = 100;
  int gameThinkMs = 100;  // a player's pause before each move of the paced phase; 0: no paced phase
  int pacedMoves = 20;    // moves of every game in the paced phase
  int webUsers = 1000;    // users of the web workload, over WebSocket and then over telnet
  int lineBytes = 64;     // digits of every chat line's payload
  // ParseSettings replaces the 0 before it returns. Later code depends on at least 1, because
  // users are dealt out to threads with a remainder by this number.
  int threads = 0;        // client threads; 0 picks from the number of cores
  int deadlineSeconds = 120;
  // --deadline can lower this but not raise it: a deadline of 10 makes it 10, one of 300 leaves it
  // at 30.
  int burstDeadlineSeconds = 30;

  bool Runs(std::string_view workload) const {
    return std::find(workloads.begin(), workloads.end(), workload) != workloads.end();
  }
};

// The defaults in brackets are copied by hand from the initial values in Settings, so a change
// there has to be repeated here.
constexpr const char* kUsage =
    "Usage: clubhouse_bench [options]\n"
    "Starts the clubhouse server on a free loopback port and measures it.\n"
    "  --server PATH          the server binary (default: the one built next to this program)\n"
    "  --workloads LIST       comma-separated: capacity,burst,fanout,chatters,paste,stalled,games,floor,\n"
    "                         web (default: all)\n"
    "  --capacity-users N     users who log in and stay (10000)\n"
    "  --login-window N       logins in flight at once while users are brought in (100)\n"
    "  --new-logins N         single logins timed while the capacity users are held (5)\n"
    "  --burst-clients N      clients that connect at the same instant (1000)\n"
    "  --fanout-users LIST    lobby sizes for the fan-out (100,1000,5000)\n"
    "  --fanout-lines M       lines chatted, each after the previous reached everybody (200)\n"
    "  --chat-users N         users of the chatters workload (1000)\n"
    "  --chat-senders K       users among them who chat at once (10)\n"
    "  --chat-lines L         lines each of them chats (200)\n"
    "  --paste-users LIST     lobby sizes for the paste (100,1000,5000)\n"
    "  --paste-lines M        lines one user sends back to back (100)\n"
    "  --stalled-users N      users of the stalled workload, the stalled ones included (1000)\n"
    "  --stalled LIST         numbers of them that never read (0,5,50)\n"
    "  --stalled-lines M      lines chatted, each after the previous reached everybody healthy (200)\n"
    "  --games LIST           numbers of concurrent games (1,100,1000)\n"
    "  --game-moves M         moves played in every game as fast as the server answers (100)\n"
    "  --game-think MS        then moves with a pause of about MS before each; 0: none (100)\n"
    "  --paced-moves N        moves of every game with that pause (20)\n"
    "  --web-users N          users of the web fan-out, over WebSocket and over telnet (1000)\n"
    "  --line-bytes B         payload bytes of a chat line (64)\n"
    "  --threads T            client threads of the benchmark (from the number of cores)\n"
    "  --deadline S           the most any one phase may take, in seconds (120)\n"
    "  --json                 print the figures as JSON on standard output (the table goes to stderr)\n"
    "  --smoke                every workload at a tiny size, in a few seconds\n"
    "  --help                 this text\n";

// The whole text has to be the number: from_chars takes no blank or plus sign in front, `stop !=
// end` turns away "12x", and an empty text or a value beyond int comes back as an error. A
// negative number parses, and is then refused by `least`.
int ParseCount(const std::string& option, const char* text, int least) {
  int value = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || value < least) {
    Fail(option + " needs a whole number of at least " + std::to_string(least) + ", not " + text);
  }
  return value;
}

// Empty items are dropped. "1,,2," gives "1" and "2": the second comma is found right at `start`,
// so nothing is pushed, and after the last comma `start` equals the size, which allows one more
// pass that finds nothing. An empty text gives an empty list.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    // Without another comma find returns npos, the largest size_t; the minimum turns that into the
    // end of the text, so the last item needs no code of its own.
    const size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

// Keeps the order and the repetitions of the list. The workload is run once per number in that
// order, and JudgeTargets compares neighbouring entries of the games list, so the order given on
// the command line matters.
std::vector<int> ParseCounts(const std::string& option, const char* text, int least) {
  std::vector<int> counts;
  for (const auto& item : SplitList(text)) counts.push_back(ParseCount(option, item.c_str(), least));
  if (counts.empty()) Fail(option + " needs at least one number");
  return counts;
}

// Overwrites the sizes in place, so it has to run before the options are read: a size given on the
// command line then wins over the tiny one. The payload length and the number of threads are left
// as they are.
void ApplySmoke(Settings& settings) {
  settings.smoke = true;
  settings.capacityUsers = 50;
  settings.loginWindow = 4;  // never more than the listen queue holds
  settings.newLogins = 2;
  settings.burstClients = 30;
  settings.fanoutUsers = {10, 40};
  settings.fanoutLines = 10;
  settings.chatUsers = 20;
  settings.chatSenders = 3;
  settings.chatLines = 10;
  settings.pasteUsers = {10, 40};
  settings.pasteLines = 20;
  settings.stalledUsers = 20;
  settings.stalled = {0, 2};
  settings.stalledLines = 150;  // enough to overflow a stalled user's queue
  settings.games = {1, 4};
  settings.gameMoves = 10;
  settings.gameThinkMs = 20;
  settings.pacedMoves = 4;
  settings.webUsers = 20;
  settings.deadlineSeconds = 20;
  settings.burstDeadlineSeconds = 3;
}

// Returns nothing when the usage was asked for.
std::optional<Settings> ParseSettings(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) ApplySmoke(settings);
  }
  // These must be the names that Runs is asked for and that Settings lists by default. A new
  // workload has to be added here too, or --workloads refuses its name.
  static const char* const kKnown[] = {"capacity", "burst", "fanout", "chatters", "paste",
                                       "stalled",  "games", "floor",  "web"};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help") {
      std::fputs(kUsage, stdout);
      return std::nullopt;
    }
    if (option == "--json") {
      settings.json = true;
      continue;
    }
    if (option == "--smoke") continue;
    // From here on an option takes a value. The test comes before argv[++i], so that an option in
    // last place, or a mistyped flag there, ends in a message instead of being read with the null
    // pointer behind the last argument.
    if (i + 1 == argc) Fail("unknown option or missing value: " + option + " (try --help)");
    const char* value = argv[++i];
    if (option == "--server") {
      settings.server = value;
    } else if (option == "--workloads") {
      settings.workloads = SplitList(value);
      for (const auto& name : settings.workloads) {
        if (std::find_if(std::begin(kKnown), std::end(kKnown), [&](const char* k) { return name == k; }) ==
            std::end(kKnown)) {
          Fail("unknown workload: " + name);
        }
      }
    } else if (option == "--capacity-users") {
      settings.capacityUsers = ParseCount(option, value, 1);
    } else if (option == "--login-window") {
      settings.loginWindow = ParseCount(option, value, 1);
    } else if (option == "--new-logins") {
      settings.newLogins = ParseCount(option, value, 0);
    } else if (option == "--burst-clients") {
      settings.burstClients = ParseCount(option, value, 1);
    } else if (option == "--fanout-users") {
      // At least 2, since the first user chats and somebody has to receive: with fewer there would
      // be no last recipient to complete a line.
      settings.fanoutUsers = ParseCounts(option, value, 2);
    } else if (option == "--fanout-lines") {
      settings.fanoutLines = ParseCount(option, value, 1);
    } else if (option == "--chat-users") {
      settings.chatUsers = ParseCount(option, value, 2);
    } else if (option == "--chat-senders") {
      settings.chatSenders = ParseCount(option, value, 1);
    } else if (option == "--chat-lines") {
      settings.chatLines = ParseCount(option, value, 1);
    } else if (option == "--paste-users") {
      settings.pasteUsers = ParseCounts(option, value, 2);
    } else if (option == "--paste-lines") {
      settings.pasteLines = ParseCount(option, value, 1);
    } else if (option == "--stalled-users") {
      settings.stalledUsers = ParseCount(option, value, 3);
    } else if (option == "--stalled") {
      settings.stalled = ParseCounts(option, value, 0);
    } else if (option == "--stalled-lines") {
      settings.stalledLines = ParseCount(option, value, 1);
    } else if (option == "--games") {
      settings.games = ParseCounts(option, value, 1);
    } else if (option == "--game-moves") {
      settings.gameMoves = ParseCount(option, value, 1);
    } else if (option == "--game-think") {
      settings.gameThinkMs = ParseCount(option, value, 0);
    } else if (option == "--paced-moves") {
      settings.pacedMoves = ParseCount(option, value, 1);
    } else if (option == "--web-users") {
      settings.webUsers = ParseCount(option, value, 2);
    } else if (option == "--line-bytes") {
      settings.lineBytes = ParseCount(option, value, 1);
      if (settings.lineBytes > 900) Fail("--line-bytes is at most 900: the lobby cuts longer lines");
    } else if (option == "--threads") {
      settings.threads = ParseCount(option, value, 1);
    } else if (option == "--deadline") {
      settings.deadlineSeconds = ParseCount(option, value, 1);
      settings.burstDeadlineSeconds = std::min(settings.burstDeadlineSeconds, settings.deadlineSeconds);
    } else {
      Fail("unknown option: " + option + " (try --help)");
    }
  }
  // Conditions between two options wait until all have been read, because they may come in either
  // order.
  if (settings.chatSenders > settings.chatUsers) Fail("--chat-senders must not exceed --chat-users");
  for (int s : settings.stalled) {
    // One healthy user sends and at least one must receive. Of 1000 users 998 may stall, which
    // leaves sender and recipient; 999 is refused.
    if (s > settings.stalledUsers - 2)
      Fail("--stalled leaves fewer than two healthy users of --stalled-users");
  }
  if (settings.threads == 0) {
    // hardware_concurrency may return 0 when it cannot tell. A quarter of the cores goes to the
    // client threads, held between 1 and 4, so that most are left for the server: 2 cores give 1
    // thread, 8 give 2, and 64 give 4.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    settings.threads = std::clamp(cores / 4, 1, 4);
  }
  return settings;
}

// ---------------------------------------------------------------------------------------------
// Results

struct Figure {
  // Workload, size and name together are the key that Report::Find compares letter by letter. A
  // label changed in a workload must also be changed in JoinFloors and JudgeTargets, or the
  // comparison silently drops out.
  std::string workload;
  std::string size;
  std::string name;
  double value = 0;
  std::string unit;
  // NAN stands for no floor. PrintTable then leaves the floor and ratio columns blank, PrintJson
  // writes null, and the targets that need a floor are not judged.
  double floor = NAN;  // the same figure from the floor, when there is one
};

// A requirement on the correctness of a run, unlike a Target: one that is not ok makes Run return
// 1.
struct Check {
  std::string what;
  bool ok = false;
  std::string detail;
};

// An aim for speed or memory. It is printed as "holds" or "misses" and has no influence on the
// exit status, since the outcome depends on the machine.
struct Target {
  std::string what;
  std::string measured;
  bool holds = false;
};

// Collects what the workloads found. The main thread alone fills and reads it, after the client
// threads have handed over their counts, so it has no lock.
struct Report {
  std::vector<Figure> figures;
  std::vector<Check> checks;
  std::vector<Target> targets;

  void Add(std::string workload, std::string size, std::string name, double value, std::string unit,
           double floorValue = NAN) {
    figures.push_back(
        {std::move(workload), std::move(size), std::move(name), value, std::move(unit), floorValue});
  }
  void AddCheck(std::string what, bool ok, std::string detail) {
    checks.push_back({std::move(what), ok, std::move(detail)});
  }
  // Returns the first match, or null. The pointer leads into the vector, so it must not be used
  // after a figure has been added or inserted.
  const Figure* Find(std::string_view workload, std::string_view size, std::string_view name) const {
    for (const auto& figure : figures) {
      if (figure.workload == workload && figure.size == size && figure.name == name) return &figure;
    }
    return nullptr;
  }
};

// The nearest-rank percentile: an actual measurement, not a value interpolated between two. Of 200
// values the 0.99 one has rank 198, index 197 after sorting; of 3 values the median has rank
// ceil(1.5) = 2. The list comes by value because it is sorted here. Empty gives NAN, which prints
// as "-".
double Percentile(std::vector<Nanos> values, double fraction) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return static_cast<double>(values[std::clamp<size_t>(rank, 1, values.size()) - 1]);
}

// NAN for an empty list, as in Percentile, so a phase without a measurement does not report 0 ms,
// which would look like an excellent result.
double Max(const std::vector<Nanos>& values) {
  return values.empty() ? NAN : static_cast<double>(*std::max_element(values.begin(), values.end()));
}

// ---------------------------------------------------------------------------------------------
// Sockets

void RaiseDescriptorLimit(rlim_t needed) {
  // Does what it can and reports nothing; Run asks DescriptorLimit afterwards whether the result
  // is enough.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_max < needed) {
    // Only root may raise the hard limit; the kernel's nr_open caps it.
    rlimit raised{needed, needed};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
  }
  // A process may raise its soft limit up to the hard one without privileges. This line is reached
  // when the hard limit suffices already or could not be raised.
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// If the query fails, the zeroed struct gives 0, which Run treats as too few.
rlim_t DescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// User and system time this process has used so far, in seconds.
double ClientCpuSeconds() {
  // RUSAGE_SELF covers all threads of the process, so the difference of two calls shows whether
  // the benchmark itself was short of CPU time. Games uses it that way.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Reads the flags first and adds one, so that the others survive. The client threads read a socket
// until it would block; on a blocking one, such as a fresh near end of SocketPairs, that last recv
// would hang the thread and all its other users.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// One counter for the whole run, atomic because client threads, floor threads and the WebSocket
// handlers all add to it. Run prints it at the end, without any effect of its own on the exit
// status.
std::atomic<long> SendFailures{0};

// Sends all of `text`, waiting at most 10 seconds for room; false (and counted) when it fails.
bool SendText(int fd, std::string_view text) {
  if (harness::SendAll(fd, text, std::chrono::seconds(10))) return true;
  ++SendFailures;
  return false;
}

// Empties the list as well, so a second call closes nothing. That matters because a descriptor
// number may have been given to another socket in the meantime.
void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) close(fd);
  fds.clear();
}

// ---------------------------------------------------------------------------------------------
// The server under test

// The server on a free port without a console; its figures come from /proc.
class ServerUnderTest : public harness::ServerProcess {
 public:
  // With `web`, the server also serves its web page on webPort().
  ServerUnderTest(const std::string& binary, Report& report, bool web = false)
      : ServerUnderTest(binary, report, web ? harness::FreePort() : 0) {}
  // Stop is repeated here for the workloads that leave through Fail, so that no server process
  // outlives them.
  ~ServerUnderTest() override { Stop(); }

  int webPort() const { return webPort_; }

  // A field of /proc/PID/status in its unit (kB for VmRSS), or -1.
  long Status(std::string_view field) const {
    std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // The colon has to follow directly, so that a field whose name merely begins with the one
      // asked for does not match. For "Threads:\t12" strtol skips the tab and gives 12; behind a
      // memory figure it stops at the unit.
      if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() &&
          line[field.size()] == ':') {
        return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
      }
    }
    return -1;
  }

  // User and system time the server has used so far, in seconds.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain blanks and parentheses, which
    // would shift a plain count of fields. From the last closing parenthesis on, the fields are
    // separated by blanks only.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return NAN;
    // After the command's closing parenthesis come the state (field 3), ... utime (14), stime (15).
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Steps over the eleven fields 3 to 13, which leaves the stream in front of user and system
    // time. Both are in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    for (int i = 3; i < 14; ++i) fields >> field;
    double user = 0;
    double system = 0;
    fields >> user >> system;
    const double ticks = user + system;
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  // Ends it at once: its shutdown is not measured. A server that had ended by itself, or that
  // reported a fault on its standard error, fails a check.
  void Stop() {
    // The workloads call this before they close their clients, so the server does not have to work
    // through thousands of departures first. The destructor calls it again, and the flag makes
    // that second call do nothing.
    if (stopped_) return;
    stopped_ = true;
    // Has to be asked before Kill, since afterwards a server that crashed and one that was ended
    // here would look the same.
    if (!IsRunning()) {
      report_.AddCheck("server on port " + std::to_string(port()) + ": still running at the end", false,
                       "ended with status " + std::to_string(exitStatus()));
    }
    Kill();
    for (const std::string& line : harness::SanitizerReports(Errors())) {
      report_.AddCheck("server on port " + std::to_string(port()) + ": no sanitizer report", false, line);
    }
  }

 private:
  ServerUnderTest(const std::string& binary, Report& report, int webPort)
      : harness::ServerProcess({.binary = binary, .arguments = Arguments(webPort)}),
        report_(report),
        webPort_(webPort) {
    // The listening port is awaited before the object counts as built, so a workload can connect
    // in its next statement. The web port is looked at only when one was asked for.
    if (!WaitUntilServing() || (webPort_ != 0 && !harness::IsListening(webPort_)))
      Fail("the server at " + binary + " did not start listening");
  }

  // Static because its result is needed to build the base class, when no member of this object
  // exists yet. The port is drawn anew for each server, so workloads do not have to wait for the
  // port of the one before.
  static std::vector<std::string> Arguments(int webPort) {
    // Every user of the benchmark comes from loopback.
    std::vector<std::string> arguments{"--port", std::to_string(harness::FreePort()), "--no-console",
                                       "--max-per-address", "0"};
    if (webPort != 0) arguments.insert(arguments.end(), {"--web-port", std::to_string(webPort)});
    return arguments;
  }

  // A reference, so the report has to outlive the server object: the destructor may still add
  // checks to it.
  Report& report_;
  int webPort_;
  bool stopped_ = false;
};

// ---------------------------------------------------------------------------------------------
// Logging in many clients from one thread

struct LoginTimes {
  // Set again on each attempt, and taken just before connect, so the spans include the handshake.
  Nanos connect = 0;
  // Both prompt times stay at -1 when the client did not get that far. ToLoginPrompt and
  // ToLobbyPrompt leave such clients out, so percentiles describe those that arrived; how many did
  // not must be read from the counts.
  Nanos loginPrompt = -1;  // the server asked for the name
  Nanos lobbyPrompt = -1;  // welcomed, the help text and the lobby's prompt received
};

struct LoginResult {
  // The caller has to close these. The list holds the successful clients alone while `times` has
  // one entry for each client asked for, so equal indexes belong together only if none failed.
  std::vector<int> fds;  // the clients in the lobby, in the order they were started
  std::vector<LoginTimes> times;
  int failed = 0;
  int retries = 0;  // connects given up for want of the name prompt, and made again
  Nanos started = 0;
  Nanos finished = 0;

  std::vector<Nanos> ToLobbyPrompt() const {
    std::vector<Nanos> spans;
    for (const auto& t : times) {
      if (t.lobbyPrompt >= 0) spans.push_back(t.lobbyPrompt - t.connect);
    }
    return spans;
  }
  std::vector<Nanos> ToLoginPrompt() const {
    std::vector<Nanos> spans;
    for (const auto& t : times) {
      if (t.loginPrompt >= 0) spans.push_back(t.loginPrompt - t.connect);
    }
    return spans;
  }
};

// Logs `count` clients in with at most `window` of them between connect and lobby prompt.
// With `allAtOnce` every socket is made first and then all connect in one tight loop, and a
// client is never given up before the deadline. Otherwise a client that has no name prompt after
// kRetrySeconds connects again (a handshake that the server's full listen queue dropped is never
// answered), at most kAttempts times; its times are those of its last attempt.
constexpr int kRetrySeconds = 2;
// With 2 seconds an attempt, one client keeps trying for about 40 seconds before it is counted as
// failed, provided the deadline allows that long.
constexpr int kAttempts = 20;

// One thread drives all clients through a small state machine: start connects, receive sees the
// name prompt and answers it, then sees the lobby prompt and releases the client. `inFlight`
// counts clients between start and their end, `finished` those done or failed. At return the open
// sockets, non-blocking, are in `fds`, and their number plus `failed` is `count`.
LoginResult LogIn(int port, int count, int window, int deadlineSeconds, bool allAtOnce = false) {
  enum class State { kIdle, kAwaitLoginPrompt, kAwaitLobbyPrompt, kDone, kFailed };
  struct Pending {
    int fd = -1;
    State state = State::kIdle;
    int attempts = 0;
    // Text since the last state change. A prompt may be split over several reads, so it is
    // searched in what has been gathered and not in a single chunk.
    std::string received;
  };
  LoginResult result;
  result.times.resize(static_cast<size_t>(count));
  std::vector<Pending> clients(static_cast<size_t>(count));
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) Fail("epoll_create1 failed");
  const sockaddr_in address = harness::LoopbackAddress(port);
  int inFlight = 0;
  int finished = 0;

  // Takes the client out of `inFlight` and into `finished`, so it may be called once per client
  // and only while that client is counted as in flight. Closing the descriptor also removes it
  // from the epoll set.
  auto fail = [&](size_t i) {
    Pending& client = clients[i];
    if (client.fd >= 0) close(client.fd);
    client.fd = -1;
    client.state = State::kFailed;
    ++result.failed;
    --inFlight;
    ++finished;
  };
  auto makeSocket = [&](size_t i) {
    clients[i].fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return clients[i].fd >= 0;
  };
  std::vector<size_t> connecting;  // clients waiting for the name prompt, oldest first
  // Counts the client in first, because each way out through fail counts it out again. A client
  // whose socket was not made beforehand, or could not be, gets one here.
  auto start = [&](size_t i) {
    ++inFlight;
    ++clients[i].attempts;
    if (clients[i].fd < 0 && !makeSocket(i)) {
      fail(i);
      return;
    }
    result.times[i].connect = Now();
    // On a non-blocking socket connect normally returns at once with EINPROGRESS. A refusal shows
    // up later as an epoll event whose recv fails, which receive treats like a closed connection.
    if (connect(clients[i].fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
      fail(i);
      return;
    }
    clients[i].state = State::kAwaitLoginPrompt;
    // With all clients at once the list stays empty, and that is what switches the retries off in
    // the loop below.
    if (!allAtOnce) connecting.push_back(i);
    epoll_event event{};
    // Level-triggered, so nothing is lost between connect and the registration: bytes that are
    // already there are reported by the next wait.
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = i;
    epoll_ctl(epoll, EPOLL_CTL_ADD, clients[i].fd, &event);
  };
  // Reads until the socket would block and only then looks at the text. `now` was taken once after
  // epoll_wait, so all clients of one wake-up share a time and the later ones are not charged for
  // the handling of the earlier ones.
  auto receive = [&](size_t i, Nanos now) {
    Pending& client = clients[i];
    char chunk[4096];
    for (;;) {
      const ssize_t n = recv(client.fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        client.received.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0 && errno == EINTR) continue;
      fail(i);  // closed by the server, or refused
      return;
    }
    // The text is emptied after the name prompt, so that the second stage judges only what came
    // after the name was sent.
    if (client.state == State::kAwaitLoginPrompt &&
        client.received.find(kLoginPromptEnd) != std::string::npos) {
      result.times[i].loginPrompt = now;
      client.received.clear();
      client.state = State::kAwaitLobbyPrompt;
      if (!SendText(client.fd, kLoginLine)) fail(i);
    } else if (client.state == State::kAwaitLobbyPrompt && client.received.size() >= kLobbyPrompt.size() &&
               client.received.compare(client.received.size() - kLobbyPrompt.size(), kLobbyPrompt.size(),
                                       kLobbyPrompt) == 0 &&
               client.received.find(kWelcome) != std::string::npos) {
      result.times[i].lobbyPrompt = now;
      client.state = State::kDone;
      client.received.clear();
      // Gives the memory of the greeting back at once; with ten thousand clients waiting in the
      // lobby it would add up.
      client.received.shrink_to_fit();
      // The client leaves the epoll set but its socket stays open. The level-triggered set would
      // otherwise keep reporting whatever the server sends to a user nobody reads for now.
      epoll_ctl(epoll, EPOLL_CTL_DEL, client.fd, nullptr);
      --inFlight;
      ++finished;
    }
  };

  // The sockets are made before the clock starts, so the burst is a tight row of connects and
  // their creation is not part of the measurement.
  if (allAtOnce) {
    for (size_t i = 0; i < clients.size(); ++i) makeSocket(i);
  }
  result.started = Now();
  const Nanos deadline = result.started + deadlineSeconds * kSecond;
  size_t next = 0;
  std::vector<epoll_event> events(512);
  size_t oldest = 0;  // in `connecting`: those before it have their prompt or were retried
  while (finished < count && Now() < deadline) {
    while (next < clients.size() && inFlight < window) start(next++);
    // Clients that connected before this moment have waited too long. At 10 s the mark is 8 s: one
    // from 7.9 s is retried, one from 8.1 s ends the scan. Stopping at the first young one is
    // right because start appends in order of time, and a retried client is appended again with
    // its new time.
    const Nanos giveUp = Now() - kRetrySeconds * kSecond;
    while (oldest < connecting.size()) {
      const size_t i = connecting[oldest];
      if (clients[i].state == State::kAwaitLoginPrompt && result.times[i].connect > giveUp) break;
      ++oldest;
      if (clients[i].state != State::kAwaitLoginPrompt) continue;
      close(clients[i].fd);  // also takes it out of the epoll set
      clients[i].fd = -1;
      clients[i].received.clear();
      // Takes the client out of flight for a moment, since start counts it in again. Without this
      // each retry would use up one place of the window for good.
      --inFlight;
      if (clients[i].attempts >= kAttempts) {
        ++inFlight;  // fail() counts it out again
        fail(i);
        continue;
      }
      ++result.retries;
      start(i);
    }
    // Waits 10 ms at most, so that the retries and the deadline are looked at even while nothing
    // arrives.
    const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 10);
    const Nanos now = Now();
    for (int e = 0; e < ready; ++e) {
      const auto i = static_cast<size_t>(events[e].data.u64);
      if (clients[i].state == State::kAwaitLoginPrompt || clients[i].state == State::kAwaitLobbyPrompt) {
        receive(i, now);
      }
    }
  }
  result.finished = Now();
  // Clients caught by the deadline, or not even started, become failures here. Those that failed
  // earlier are already closed and counted, so they are passed over.
  for (size_t i = 0; i < clients.size(); ++i) {
    if (clients[i].state == State::kDone) {
      result.fds.push_back(clients[i].fd);
    } else if (clients[i].state != State::kFailed) {
      if (clients[i].fd >= 0) close(clients[i].fd);
      ++result.failed;
    }
  }
  close(epoll);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Client threads: each waits on its own epoll set and hands what arrives to the client's session

class Session {
 public:
  // The session borrows the descriptor: it does not close it, and whoever logged the user in does.
  // The WebSocket users pass -1, because their bytes are handed to OnBytes by another reader.
  explicit Session(int socket) : fd(socket) {}
  virtual ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Splits the stream into lines; a prompt (which has no line end) counts where a line starts.
  void OnBytes(const char* data, size_t size, Nanos now) {
    // Bytes are appended to what was left over, whole prompts and lines are handed out from the
    // front, and the rest is kept. How the stream was cut into reads therefore makes no
    // difference. One thread at a time may call this for a session, as nothing here is locked.
    partial_.append(data, size);
    size_t start = 0;
    const std::string_view prompt = Prompt();
    for (;;) {
      const size_t left = partial_.size() - start;
      // Compares as much of the prompt as there is. With the move prompt, "What is" matches its
      // first 7 bytes and the loop waits for more, while "What a" differs at the sixth byte and is
      // treated as the start of a line. Waiting matters: a half prompt has no line feed and would
      // otherwise be joined to later text.
      if (!prompt.empty() && left > 0 &&
          partial_.compare(start, std::min(left, prompt.size()),
                           prompt.substr(0, std::min(left, prompt.size()))) == 0) {
        if (left < prompt.size()) break;  // the rest of the prompt is still on its way
        start += prompt.size();
        OnPrompt(now);
        continue;
      }
      const size_t lineFeed = partial_.find('\n', start);
      if (lineFeed == std::string::npos) break;
      // The line is a view into the buffer and is valid during the call only; an override that
      // wants to keep it must copy it.
      OnLine(std::string_view(partial_).substr(start, lineFeed + 1 - start), now);
      start = lineFeed + 1;
    }
    // The handled part is removed once at the end and not line by line, which would move the rest
    // of a big chunk again and again.
    partial_.erase(0, start);
  }
  // An override has to call this version as GameSession does, because ClientThreads::Run looks at
  // `closed` before it reads.
  virtual void OnClosed() { closed = true; }

  const int fd;
  bool closed = false;

 protected:
  virtual std::string_view Prompt() const { return kLobbyPrompt; }
  // The empty defaults make a plain Session a drain: it reads and splits the stream and drops the
  // result. That is how a sending client is kept from filling its receive buffer with its own echo
  // and prompts.
  virtual void OnLine(std::string_view /*line with its line end*/, Nanos /*now*/) {}
  virtual void OnPrompt(Nanos /*now*/) {}

 private:
  std::string partial_;
};

class ClientThreads {
 public:
  // `onKick(thread)` runs on each client thread whenever Kick is called; `onTick(thread)` (if
  // given) before every wait, returning how long the thread may wait, in milliseconds.
  ClientThreads(int count, std::function<void(int)> onKick, std::function<int(int)> onTick = nullptr)
      : onKick_(std::move(onKick)), onTick_(std::move(onTick)) {
    // Sized once and not changed afterwards, because each running thread keeps a reference to its
    // element.
    workers_.resize(static_cast<size_t>(count));
    for (auto& worker : workers_) {
      worker.epoll = epoll_create1(EPOLL_CLOEXEC);
      worker.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      epoll_event event{};
      event.events = EPOLLIN;
      // A null pointer marks the wake-up descriptor; the other entries carry the address of their
      // session.
      event.data.ptr = nullptr;
      epoll_ctl(worker.epoll, EPOLL_CTL_ADD, worker.wake, &event);
    }
  }
  // The threads are joined before the descriptors they wait on are closed.
  ~ClientThreads() {
    Stop();
    for (auto& worker : workers_) {
      close(worker.epoll);
      close(worker.wake);
    }
  }
  ClientThreads(const ClientThreads&) = delete;
  ClientThreads& operator=(const ClientThreads&) = delete;

  int count() const { return static_cast<int>(workers_.size()); }

  // A session belongs to one thread, which alone calls its OnBytes, so its own members need no
  // lock and only what sessions share does. The session must live until Stop has returned. Bytes
  // that arrived before Start are not lost, since the level-triggered set reports them at the
  // first wait.
  void Add(Session* session, int thread) {
    SetNonBlocking(session->fd);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.ptr = session;
    epoll_ctl(workers_[static_cast<size_t>(thread)].epoll, EPOLL_CTL_ADD, session->fd, &event);
  }

  void Start() {
    for (size_t i = 0; i < workers_.size(); ++i) {
      workers_[i].thread = std::thread([this, i] { Run(static_cast<int>(i)); });
    }
  }

  // An eventfd adds up what is written to it, so several kicks before a thread wakes are answered
  // by a single call of `onKick`.
  void Kick() {
    for (auto& worker : workers_) {
      const uint64_t one = 1;
      (void)!write(worker.wake, &one, sizeof one);
    }
  }

  // The flag is set before the wake-up, so that a woken thread leaves instead of running `onKick`
  // once more. After the joins the sessions and the run's plain fields may be read without a lock.
  // A second call finds no joinable thread and returns.
  void Stop() {
    stopping_ = true;
    Kick();
    for (auto& worker : workers_) {
      if (worker.thread.joinable()) worker.thread.join();
    }
  }

 private:
  struct Worker {
    int epoll = -1;
    int wake = -1;
    std::thread thread;
  };

  void Run(int index) {
    Worker& worker = workers_[static_cast<size_t>(index)];
    std::vector<char> chunk(64 * 1024);
    std::vector<epoll_event> events(256);
    while (!stopping_) {
      // The tick may shorten the wait but not stretch it beyond 100 ms, and a negative answer
      // becomes 0, since epoll_wait would take it as "wait for ever".
      const int wait = onTick_ ? std::clamp(onTick_(index), 0, 100) : 100;
      const int ready = epoll_wait(worker.epoll, events.data(), static_cast<int>(events.size()), wait);
      for (int e = 0; e < ready; ++e) {
        auto* session = static_cast<Session*>(events[e].data.ptr);
        if (session == nullptr) {
          // The read resets the eventfd to 0. Left unread, it would be reported again at each wait
          // and the thread would spin.
          uint64_t drained = 0;
          (void)!read(worker.wake, &drained, sizeof drained);
          if (!stopping_) onKick_(index);
          continue;
        }
        if (session->closed) continue;
        for (;;) {
          const ssize_t n = recv(session->fd, chunk.data(), chunk.size(), 0);
          if (n > 0) {
            // The time is taken per read, right after the bytes have arrived, and all lines in
            // that chunk share it.
            session->OnBytes(chunk.data(), static_cast<size_t>(n), Now());
            // A chunk that was not filled means the socket is empty for now, which saves a recv
            // that would just return EAGAIN. If more has come meanwhile, the level-triggered set
            // reports the socket again.
            if (static_cast<size_t>(n) < chunk.size()) break;
            continue;
          }
          if (n < 0 && errno == EINTR) continue;
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          // Reached at the end of the stream or on a real error. The descriptor leaves the set,
          // because a closed connection stays readable and would wake the thread without end;
          // closing it is left to its owner.
          session->OnClosed();
          epoll_ctl(worker.epoll, EPOLL_CTL_DEL, session->fd, nullptr);
          break;
        }
      }
    }
  }

  std::vector<Worker> workers_;
  std::atomic<bool> stopping_{false};
  std::function<void(int)> onKick_;
  std::function<int(int)> onTick_;
};

// Waits until `done()` or the deadline; true when done.
bool WaitFor(std::mutex& lock, std::condition_variable& changed, Nanos deadline,
             const std::function<bool()>& done) {
  // `done` is called with the lock held. The wait is cut into pieces of at most 100 ms, so even a
  // change made without a notification is noticed soon. This delay does not enter finished
  // measurements, as the client threads stamp those themselves.
  std::unique_lock hold(lock);
  while (!done()) {
    const Nanos left = deadline - Now();
    if (left <= 0) return false;
    changed.wait_for(hold, std::chrono::nanoseconds(std::min<Nanos>(left, kSecond / 10)));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Chat lines: "m SENDER SEQ DIGITS" with a payload that the recipient can check byte for byte.
// Only digits and one letter, so that no line holds a lobby keyword.

std::string ChatLine(int sender, int seq, int payloadBytes) {
  std::string line = "m " + std::to_string(sender) + ' ' + std::to_string(seq) + ' ';
  for (int i = 0; i < payloadBytes; ++i) line += static_cast<char>('0' + (sender * 7 + seq * 13 + i) % 10);
  line += "\r\n";
  return line;
}

struct ParsedLine {
  int sender = -1;
  int seq = -1;
  bool whole = false;
};

// Rebuilds the expected digits from the head and compares. `whole` is true for an exact line only;
// a right head with a wrong payload still returns its sender and number. from_chars accepts a
// minus sign, so callers have to check the range of both numbers besides `whole`.
ParsedLine ParseChatLine(std::string_view line, int payloadBytes) {
  ParsedLine parsed;
  // The length test comes first: it leaves room for the two bytes at the front and the two at the
  // end, so the pointers below cannot cross.
  if (line.size() < 4 || line.substr(0, 2) != "m " || line.substr(line.size() - 2) != "\r\n") return parsed;
  const char* at = line.data() + 2;
  const char* end = line.data() + line.size() - 2;
  auto [afterSender, e1] = std::from_chars(at, end, parsed.sender);
  if (e1 != std::errc() || afterSender == end || *afterSender != ' ') return ParsedLine{};
  auto [afterSeq, e2] = std::from_chars(afterSender + 1, end, parsed.seq);
  if (e2 != std::errc() || afterSeq == end || *afterSeq != ' ') return ParsedLine{};
  const char* payload = afterSeq + 1;
  // The length has to be exact, which catches two lines run together as well as a shortened one.
  if (end - payload != payloadBytes) return parsed;
  for (int i = 0; i < payloadBytes; ++i) {
    if (payload[i] != static_cast<char>('0' + (parsed.sender * 7 + parsed.seq * 13 + i) % 10)) return parsed;
  }
  parsed.whole = true;
  return parsed;
}

// ---------------------------------------------------------------------------------------------
// Loopback socket pairs for the floor: the far ends belong to one thread of the benchmark, which
// plays the least a server can do; the near ends are read by the same client threads as always.

struct SocketPairs {
  // Equal indexes are the two ends of one connection. The connects are made one after the other
  // and accepted in the same order, and the floor relies on it: pair 0 is the sender's and the
  // others are recipients.
  std::vector<int> near;  // read by the client threads
  std::vector<int> far;   // written by the floor thread

  explicit SocketPairs(int count) {
    const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose; getsockname then writes the chosen port into `address`, which
    // the connects below use.
    sockaddr_in address = harness::LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (listening < 0 || bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        listen(listening, 1024) != 0) {
      Fail("cannot listen for the floor's socket pairs");
    }
    // The same thread connects and accepts, so a batch has to fit into the listen queue of 1024,
    // or a connect would wait for an accept that comes after it. 1300 pairs are made as 512, 512
    // and 276.
    const int kChunk = 512;  // connects that wait in the listen queue at once
    for (int made = 0; made < count;) {
      const int batch = std::min(kChunk, count - made);
      for (int i = 0; i < batch; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
          Fail("cannot connect the floor's socket pairs (descriptors: " + std::to_string(DescriptorLimit()) +
               ")");
        }
        near.push_back(fd);
      }
      for (int i = 0; i < batch; ++i) {
        const int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) Fail("cannot accept the floor's socket pairs");
        const int on = 1;
        // Without this a small line might be held back until earlier data is acknowledged, and the
        // floor would measure that delay and not the cost of sending.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The far ends are blocking. This bounds a send to a recipient that has stopped reading,
        // so that a floor thread cannot hang for ever and keep its join waiting.
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        far.push_back(fd);
      }
      made += batch;
    }
    close(listening);
  }
  ~SocketPairs() {
    CloseAll(near);
    CloseAll(far);
  }
  SocketPairs(const SocketPairs&) = delete;
  SocketPairs& operator=(const SocketPairs&) = delete;
};

// A blocking send of all of `data` on a floor socket (its send time-out bounds the wait).
bool FloorSend(int fd, const char* data, size_t size) {
  // Repeats after partial sends and interruptions. Anything else, the time-out included, is
  // counted and gives up on this socket's data while the caller goes on with the next recipient.
  size_t done = 0;
  while (done < size) {
    const ssize_t sent = send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      ++SendFailures;
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Fan-out: one user chats M lines, each sent once the previous one reached every recipient

// The number of a whole line of sender 0 that a recipient sees for the first time; -1 for any
// other line, which is counted as malformed or as a duplicate. `seen` has a place a line.
int FirstSight(std::string_view line, int payloadBytes, std::vector<bool>& seen, std::atomic<long>& malformed,
               std::atomic<long>& duplicates) {
  // `seen` belongs to one recipient and so to one thread; the two counters are shared by all. Only
  // sender 0 chats in the workloads that use this, so another number is treated as a damaged line.
  const ParsedLine parsed = ParseChatLine(line, payloadBytes);
  if (!parsed.whole || parsed.sender != 0 || parsed.seq < 0 || parsed.seq >= static_cast<int>(seen.size())) {
    ++malformed;
    return -1;
  }
  if (seen[static_cast<size_t>(parsed.seq)]) {
    ++duplicates;
    return -1;
  }
  seen[static_cast<size_t>(parsed.seq)] = true;
  return parsed.seq;
}

// What all recipients of one fan-out share. The vectors of atomics get their length in the
// constructor because atomics can be neither copied nor moved, which rules out growing the vectors
// later.
struct FanoutRun {
  FanoutRun(int recipientCount, int lineCount, int payload)
      : recipients(recipientCount),
        lines(lineCount),
        payloadBytes(payload),
        received(static_cast<size_t>(lineCount)),
        sentAt(static_cast<size_t>(lineCount)),
        latency(static_cast<size_t>(lineCount), -1) {}

  const int recipients;
  const int lines;
  const int payloadBytes;
  std::vector<std::atomic<int>> received;  // recipients that have each line
  std::vector<std::atomic<Nanos>> sentAt;  // when each line left the sending client
  // Plain numbers suffice: for each line one thread writes, the one that brought its count to the
  // full number, and they are read after the client threads have stopped. -1 marks a line that did
  // not reach everybody.
  std::vector<Nanos> latency;              // written once, by the thread of the last recipient
  // Has to be set before the first Send, and it must be callable from any client thread, since the
  // last recipient of a line sends the next one.
  std::function<void(int seq)> sendLine;   // sends line `seq` from the sending client
  std::atomic<long> malformed{0};
  std::atomic<long> duplicates{0};
  std::atomic<int> completed{0};
  std::mutex lock;
  std::condition_variable changed;

  // The time is stored before the line goes out. The last recipient may read it on another thread
  // before sendLine has even returned.
  void Send(int seq) {
    sentAt[static_cast<size_t>(seq)] = Now();
    sendLine(seq);
  }
};

class FanoutRecipient : public Session {
 public:
  FanoutRecipient(int socket, FanoutRun& run)
      : Session(socket), run_(run), seen_(static_cast<size_t>(run.lines)) {}

 protected:
  void OnLine(std::string_view line, Nanos now) override {
    const int number = FirstSight(line, run_.payloadBytes, seen_, run_.malformed, run_.duplicates);
    if (number < 0) return;
    const auto seq = static_cast<size_t>(number);
    // fetch_add returns the count before the addition, so exactly one recipient sees the full
    // number, whatever the order of the threads: with 999 recipients it is the one that gets 998.
    if (run_.received[seq].fetch_add(1) + 1 != run_.recipients) return;
    // The last recipient: the line has reached everybody.
    run_.latency[seq] = now - run_.sentAt[seq];
    // The workload drives itself from here: whoever completes a line sends the next one, so a
    // single line is on its way at a time and a latency contains no queueing behind earlier lines.
    if (number + 1 < run_.lines) run_.Send(number + 1);
    {
      // Changing the count under the lock closes the gap between the waiter's test and its wait,
      // in which the notification would be lost.
      std::lock_guard hold(run_.lock);
      ++run_.completed;
    }
    run_.changed.notify_all();
  }

 private:
  FanoutRun& run_;
  std::vector<bool> seen_;
};

struct FanoutFigures {
  int completed = 0;
  std::vector<Nanos> latency;
  long malformed = 0;
  long duplicates = 0;
};

// What a finished fan-out measured: the lines that reached everybody and their latencies.
FanoutFigures FiguresOf(const FanoutRun& run) {
  // Call this once the reading threads have stopped, because the latencies are plain values. Lines
  // that did not reach everybody are left out of the latencies but show in `completed`.
  FanoutFigures figures;
  figures.completed = run.completed;
  for (Nanos span : run.latency) {
    if (span >= 0) figures.latency.push_back(span);
  }
  figures.malformed = run.malformed;
  figures.duplicates = run.duplicates;
  return figures;
}

// Runs the fan-out over `recipientFds` (read by the client threads) with `sendLine` as the sender.
FanoutFigures RunFanout(const Settings& settings, const std::vector<int>& recipientFds, int extraFd,
                        const std::function<void(int)>& sendLine) {
  // The order of the declarations matters: locals are destroyed in reverse, so the threads end
  // before the sessions they call and before the run those sessions refer to.
  FanoutRun run(static_cast<int>(recipientFds.size()), settings.fanoutLines, settings.lineBytes);
  run.sendLine = sendLine;
  std::vector<std::unique_ptr<Session>> sessions;
  ClientThreads threads(settings.threads, [](int) {});
  for (size_t i = 0; i < recipientFds.size(); ++i) {
    sessions.push_back(std::make_unique<FanoutRecipient>(recipientFds[i], run));
    // Dealt out in turn, so the recipients are spread evenly: with 3 threads, recipients 0, 3 and
    // 6 go to thread 0.
    threads.Add(sessions.back().get(), static_cast<int>(i % static_cast<size_t>(threads.count())));
  }
  if (extraFd >= 0) {  // the sending client, whose echo and prompts are only drained
    sessions.push_back(std::make_unique<Session>(extraFd));
    threads.Add(sessions.back().get(), 0);
  }
  // The readers run before the first line is sent, so their start is not part of its latency.
  threads.Start();
  run.Send(0);
  WaitFor(run.lock, run.changed, Now() + settings.deadlineSeconds * kSecond,
          [&] { return run.completed == run.lines; });
  threads.Stop();
  return FiguresOf(run);
}

// ---------------------------------------------------------------------------------------------
// Chatters: K users chat L lines each at once; every recipient checks each sender's lines

struct ChatRun {
  int senders = 0;
  int lines = 0;
  int payloadBytes = 0;
  // Users whose lines are awaited, chatters and listeners alike; the run is over when `complete`
  // reaches it.
  int sessions = 0;
  std::atomic<int> complete{0};
  std::atomic<Nanos> endAt{0};
  std::atomic<long> malformed{0};
  std::atomic<long> duplicates{0};
  std::atomic<long> missing{0};  // lines skipped over: a later line of that sender came first
  std::mutex lock;
  std::condition_variable changed;
};

class ChatRecipient : public Session {
 public:
  // `self` is this user's sender number, or -1 for one who only listens. With `echoed` the
  // user's own lines come back to it (the server echoes what it reads) and count as expected.
  ChatRecipient(int socket, ChatRun& run, int self, bool echoed)
      : Session(socket), run_(run), self_(self), next_(static_cast<size_t>(run.senders), 0) {
    // How many lines this user must get. With 10 senders of 200 lines a listener expects 2000, a
    // chatter on the floor 1800, as its own lines do not come back, and a chatter on the server
    // 2000 with its echoes.
    const int others = self >= 0 ? run.senders - 1 : run.senders;
    expected_ = static_cast<long>(others) * run.lines + (self >= 0 && echoed ? run.lines : 0);
  }

  // Atomic because the first line is sent from the main thread and the later ones from the client
  // thread that reads the echo.
  std::atomic<int> sent{0};  // lines this chatter has sent
  long got() const { return got_; }
  long expected() const { return expected_; }

 protected:
  void OnLine(std::string_view line, Nanos now) override {
    const ParsedLine parsed = ParseChatLine(line, run_.payloadBytes);
    if (!parsed.whole || parsed.sender < 0 || parsed.sender >= run_.senders || parsed.seq < 0 ||
        parsed.seq >= run_.lines) {
      ++run_.malformed;
      return;
    }
    int& next = next_[static_cast<size_t>(parsed.sender)];
    // Each sender's lines have to come in order. If 5 is next and 7 arrives, 2 are noted as
    // missing and 8 is next; should 5 still come, it is below that and counts as a duplicate.
    // Lines of different senders may mix in any way.
    if (parsed.seq < next) {
      ++run_.duplicates;
      return;
    }
    if (parsed.seq > next) run_.missing += parsed.seq - next;
    next = parsed.seq + 1;
    // The user's own line has come back, which lets it send its next. On the floor a chatter does
    // not receive its own lines, so there the floor thread alone sets the pace.
    if (parsed.sender == self_) SendNext();
    // Compared for equality, so a user reports its completion once.
    if (++got_ != expected_) return;
    if (run_.complete.fetch_add(1) + 1 == run_.sessions) {
      run_.endAt = now;
      std::lock_guard hold(run_.lock);
      run_.changed.notify_all();
    }
  }

 public:
  // The echo of a chatter's line means the server has read it: the next one is typed at once, so
  // one line waits at the server while it delivers the previous one. The server then reads whole
  // lines only, and its echo never splits one.
  void SendNext() {
    const int seq = sent.load();
    if (seq >= run_.lines) return;
    // Stored before the line is sent: its echo may reach the client thread while the main thread
    // is still inside the first call, and that thread must then find the following number.
    sent = seq + 1;
    SendText(fd, ChatLine(self_, seq, run_.payloadBytes));
  }

 private:
  ChatRun& run_;
  const int self_;
  std::vector<int> next_;  // per sender, the next line expected
  long got_ = 0;
  long expected_ = 0;
};

struct ChatFigures {
  Nanos span = 0;
  long deliveries = 0;  // lines that reached a recipient other than their sender
  bool finished = false;
  long malformed = 0;
  long duplicates = 0;
  long missing = 0;  // lines some recipient never got
};

// With `floorBatch` 0 the chatters are server users; otherwise `far` are the floor's ends and one
// thread of the benchmark delivers, `floorBatch` lines per send (1: one send per line).
ChatFigures RunChat(const Settings& settings, const std::vector<int>& fds, const std::vector<int>* far,
                    int floorBatch) {
  // The first `senders` descriptors are the chatters, the rest only listen. With `far` given,
  // nothing is sent by the near ends: the floor thread plays all chatters and writes their lines
  // straight to the recipients.
  ChatRun run;
  run.senders = settings.chatSenders;
  run.lines = settings.chatLines;
  run.payloadBytes = settings.lineBytes;
  run.sessions = static_cast<int>(fds.size());
  std::vector<std::unique_ptr<ChatRecipient>> sessions;
  ClientThreads threads(settings.threads, [](int) {});
  for (size_t i = 0; i < fds.size(); ++i) {
    const int self = static_cast<int>(i) < run.senders ? static_cast<int>(i) : -1;
    sessions.push_back(std::make_unique<ChatRecipient>(fds[i], run, self, far == nullptr));
    threads.Add(sessions.back().get(), static_cast<int>(i % static_cast<size_t>(threads.count())));
  }
  threads.Start();
  const Nanos deadline = Now() + settings.deadlineSeconds * kSecond;
  const Nanos started = Now();
  std::thread floorThread;
  if (far == nullptr) {
    // Each chatter gets one line out to begin with; from then on its own echoes keep it going on
    // the client threads.
    for (int s = 0; s < run.senders; ++s) sessions[static_cast<size_t>(s)]->SendNext();
  } else {
    floorThread = std::thread([&] {
      // Round by round, one line of every sender, each to everybody but its sender.
      std::vector<std::string> round(static_cast<size_t>(run.senders));
      std::string batch;
      for (int seq = 0; seq < run.lines && Now() < deadline; ++seq) {
        for (int s = 0; s < run.senders; ++s)
          round[static_cast<size_t>(s)] = ChatLine(s, seq, run.payloadBytes);
        if (floorBatch <= 1) {
          // The plainest delivery: one send for each line and recipient. With 10 senders and 1000
          // users that makes 10 * 999 sends a round.
          for (int s = 0; s < run.senders; ++s) {
            const std::string& line = round[static_cast<size_t>(s)];
            for (size_t r = 0; r < far->size(); ++r) {
              if (static_cast<int>(r) != s) FloorSend((*far)[r], line.data(), line.size());
            }
          }
          continue;
        }
        for (size_t r = 0; r < far->size(); ++r) {
          // Lines are grouped by sender number: 10 senders in batches of 4 would go out as 4, 4
          // and 2 lines. Chatters passes the number of senders, so each recipient gets a round in
          // one send.
          for (int first = 0; first < run.senders; first += floorBatch) {
            batch.clear();
            for (int s = first; s < std::min(run.senders, first + floorBatch); ++s) {
              if (static_cast<int>(r) != s) batch += round[static_cast<size_t>(s)];
            }
            // A group can be empty when the recipient is its only sender.
            if (!batch.empty()) FloorSend((*far)[r], batch.data(), batch.size());
          }
        }
      }
    });
  }
  const bool finished =
      WaitFor(run.lock, run.changed, deadline, [&] { return run.complete == run.sessions; });
  // Joined while the client threads still read. If they were stopped first, a send on a full
  // socket would have to wait for its time-out.
  if (floorThread.joinable()) floorThread.join();
  threads.Stop();
  ChatFigures figures;
  figures.finished = finished;
  figures.span = (finished ? run.endAt.load() : Now()) - started;
  // The planned number, own echoes left out: 10 senders * 200 lines * 999 others = 1,998,000 at
  // the default sizes.
  figures.deliveries = static_cast<long>(run.senders) * run.lines * (static_cast<long>(fds.size()) - 1);
  figures.malformed = run.malformed;
  figures.duplicates = run.duplicates;
  long shortOf = 0;
  for (const auto& session : sessions) shortOf += session->expected() - session->got();
  // A line skipped in the middle appears in both counts and one cut off at the end only in the
  // first, so the larger is taken and not the sum.
  figures.missing = std::max(shortOf, run.missing.load());
  return figures;
}

// ---------------------------------------------------------------------------------------------
// Paste: one user sends M lines back to back; every recipient checks each arrives once, whole
// and in order, and the last recipient of a line times it from the moment the paste was sent

struct PasteRun {
  PasteRun(int recipientCount, int lineCount, int payload)
      : recipients(recipientCount),
        lines(lineCount),
        payloadBytes(payload),
        received(static_cast<size_t>(lineCount)),
        latency(static_cast<size_t>(lineCount), -1) {}

  const int recipients;
  const int lines;
  const int payloadBytes;
  // One moment for the whole paste. The latency of a late line therefore includes the time the
  // server spent on all lines before it.
  std::atomic<Nanos> sentAt{0};
  std::vector<std::atomic<int>> received;  // recipients that have each line
  std::vector<Nanos> latency;              // written once, by the thread of the last recipient
  std::atomic<long> malformed{0};
  std::atomic<long> duplicates{0};
  std::atomic<long> missing{0};  // lines skipped over: a later line came first
  std::atomic<int> completed{0};
  std::mutex lock;
  std::condition_variable changed;
};

class PasteRecipient : public Session {
 public:
  PasteRecipient(int socket, PasteRun& run) : Session(socket), run_(run) {}

 protected:
  void OnLine(std::string_view line, Nanos now) override {
    const ParsedLine parsed = ParseChatLine(line, run_.payloadBytes);
    if (!parsed.whole || parsed.sender != 0 || parsed.seq < 0 || parsed.seq >= run_.lines) {
      ++run_.malformed;
      return;
    }
    // Stricter than the fan-out's test: with a single sender the lines have to arrive in order.
    // One that comes late has been counted as missing already and now counts as a duplicate too.
    if (parsed.seq < next_) {
      ++run_.duplicates;
      return;
    }
    if (parsed.seq > next_) run_.missing += parsed.seq - next_;
    next_ = parsed.seq + 1;
    const auto seq = static_cast<size_t>(parsed.seq);
    if (run_.received[seq].fetch_add(1) + 1 != run_.recipients) return;
    // Written before the count below, so whoever sees all lines completed also finds all their
    // latencies.
    run_.latency[seq] = now - run_.sentAt;
    std::lock_guard hold(run_.lock);
    ++run_.completed;
    run_.changed.notify_all();
  }

 private:
  PasteRun& run_;
  int next_ = 0;
};

struct PasteFigures {
  int completed = 0;
  std::vector<Nanos> latency;
  Nanos lastLine = 0;  // until the last line reached everybody
  long deliveries = 0;
  long malformed = 0;
  long duplicates = 0;
  long missing = 0;
};

// All lines in one string, for a single send. 100 lines of 64 digits make 10 * 72 + 90 * 73 = 7290
// bytes, as numbers from 10 on take a digit more.
std::string PastedLines(int lines, int payloadBytes) {
  std::string paste;
  for (int seq = 0; seq < lines; ++seq) paste += ChatLine(0, seq, payloadBytes);
  return paste;
}

// Sends the paste from `senderFd` and waits until every recipient in `recipientFds` has it all.
// `extraFd` (if not -1) is the sending client, whose echo and prompts are only drained.
PasteFigures RunPaste(const Settings& settings, const std::vector<int>& recipientFds, int senderFd,
                      int extraFd) {
  PasteRun run(static_cast<int>(recipientFds.size()), settings.pasteLines, settings.lineBytes);
  std::vector<std::unique_ptr<Session>> sessions;
  ClientThreads threads(settings.threads, [](int) {});
  for (size_t i = 0; i < recipientFds.size(); ++i) {
    sessions.push_back(std::make_unique<PasteRecipient>(recipientFds[i], run));
    threads.Add(sessions.back().get(), static_cast<int>(i % static_cast<size_t>(threads.count())));
  }
  if (extraFd >= 0) {
    sessions.push_back(std::make_unique<Session>(extraFd));
    threads.Add(sessions.back().get(), 0);
  }
  threads.Start();
  const std::string paste = PastedLines(settings.pasteLines, settings.lineBytes);
  // Taken before the send, because recipients can get the first lines while the rest is still
  // being written.
  run.sentAt = Now();
  // `senderFd` and `extraFd` are the same socket on the server, where echo and prompts come back
  // and have to be drained. On the floor nothing returns to the sender, so its end is written to
  // and not read.
  SendText(senderFd, paste);
  WaitFor(run.lock, run.changed, Now() + settings.deadlineSeconds * kSecond,
          [&] { return run.completed == run.lines; });
  threads.Stop();
  PasteFigures figures;
  figures.completed = run.completed;
  for (Nanos span : run.latency) {
    if (span >= 0) figures.latency.push_back(span);
  }
  // An unfinished paste reports the time waited so far, and the deliveries below count only lines
  // that reached everybody. The rate is then low but not undefined.
  figures.lastLine =
      figures.completed == run.lines ? static_cast<Nanos>(Max(figures.latency)) : Now() - run.sentAt;
  figures.deliveries = static_cast<long>(figures.completed) * run.recipients;
  figures.malformed = run.malformed;
  figures.duplicates = run.duplicates;
  figures.missing = run.missing;
  return figures;
}

// The floor's one thread: relays the paste from the sender's end to every other end, either each
// batch of whole lines that has come in one send per recipient, or one send per line.
void RelayPaste(const SocketPairs& pairs, int lines, bool batched, Nanos deadline) {
  // Holds the beginning of a line whose end has not been read yet; only whole lines are passed on.
  std::string pending;
  char chunk[65536];
  for (int relayed = 0; relayed < lines && Now() < deadline;) {
    pollfd entry{pairs.far[0], POLLIN, 0};
    // Waits 100 ms at most, so that the loop looks at the deadline even when the sender is silent.
    if (poll(&entry, 1, 100) <= 0) continue;
    const ssize_t n = recv(pairs.far[0], chunk, sizeof chunk, 0);
    if (n <= 0) return;
    pending.append(chunk, static_cast<size_t>(n));
    // Without a line feed rfind returns npos, and adding 1 wraps that round to 0. Otherwise this
    // is the length of the whole lines at the front.
    const size_t whole = pending.rfind('\n') + 1;  // 0 when no line is whole yet
    if (whole == 0) continue;
    if (batched) {
      // Starts at 1 because end 0 belongs to the sender.
      for (size_t r = 1; r < pairs.far.size(); ++r) FloorSend(pairs.far[r], pending.data(), whole);
    } else {
      for (size_t start = 0; start < whole;) {
        const size_t end = pending.find('\n', start) + 1;
        for (size_t r = 1; r < pairs.far.size(); ++r)
          FloorSend(pairs.far[r], pending.data() + start, end - start);
        start = end;
      }
    }
    // Counts what was passed on, since one read may bring many lines or none; the loop ends when
    // the expected number is through.
    relayed +=
        static_cast<int>(std::count(pending.begin(), pending.begin() + static_cast<long>(whole), '\n'));
    pending.erase(0, whole);
  }
}

// ---------------------------------------------------------------------------------------------
// Stalled: S users never read; one healthy user chats long lines, each once the previous one
// reached every healthy user and the sender's own echo and prompt came back

constexpr int kStalledLineBytes = 900;  // payload: a stalled client's buffers fill within ~50 lines

struct StalledRun {
  // As in FanoutRun, the vectors of atomics need their length here.
  StalledRun(int recipientCount, int lineCount)
      : recipients(recipientCount),
        lines(lineCount),
        received(static_cast<size_t>(lineCount)),
        parts(static_cast<size_t>(lineCount)),
        sentAt(static_cast<size_t>(lineCount)),
        toLast(static_cast<size_t>(lineCount), -1),
        toPrompt(static_cast<size_t>(lineCount), -1) {}

  const int recipients;
  const int lines;
  std::vector<std::atomic<int>> received;  // healthy recipients that have each line
  std::vector<std::atomic<int>> parts;     // of 2: everybody has it, the sender has its prompt
  std::vector<std::atomic<Nanos>> sentAt;
  std::vector<Nanos> toLast;    // written once, by the thread of the last recipient
  std::vector<Nanos> toPrompt;  // written once, by the sender's thread
  std::function<void(int seq)> sendLine;
  std::atomic<long> malformed{0};
  std::atomic<long> duplicates{0};
  std::atomic<int> completed{0};
  std::mutex lock;
  std::condition_variable changed;

  void Send(int seq) {
    sentAt[static_cast<size_t>(seq)] = Now();
    sendLine(seq);
  }
  // Both parts of line `seq` done: the next line goes.
  void PartDone(int seq) {
    // Called twice per line, by the last recipient and by the sender's session, in either order.
    // Whoever comes second finds 1 and sends the next line, so a line starts only when both sides
    // are through with the one before. Each stores its time before it calls.
    if (parts[static_cast<size_t>(seq)].fetch_add(1) + 1 != 2) return;
    if (seq + 1 < lines) Send(seq + 1);
    std::lock_guard hold(lock);
    ++completed;
    changed.notify_all();
  }
};

class StalledRecipient : public Session {
 public:
  StalledRecipient(int socket, StalledRun& run)
      : Session(socket), run_(run), seen_(static_cast<size_t>(run.lines)) {}

 protected:
  // The same count to the last recipient as in the fan-out, but the line is only half done then:
  // PartDone waits for the sender's prompt as well.
  void OnLine(std::string_view line, Nanos now) override {
    const int number = FirstSight(line, kStalledLineBytes, seen_, run_.malformed, run_.duplicates);
    if (number < 0) return;
    const auto seq = static_cast<size_t>(number);
    if (run_.received[seq].fetch_add(1) + 1 != run_.recipients) return;
    run_.toLast[seq] = now - run_.sentAt[seq];
    run_.PartDone(number);
  }

 private:
  StalledRun& run_;
  std::vector<bool> seen_;
};

// The sender: its echo of line `seq`, then the prompt that follows it.
class StalledSender : public Session {
 public:
  StalledSender(int socket, StalledRun& run) : Session(socket), run_(run) {}

 protected:
  void OnLine(std::string_view line, Nanos) override {
    const ParsedLine parsed = ParseChatLine(line, kStalledLineBytes);
    // Remembers which line came back, so that the next prompt can be matched to it.
    if (parsed.whole && parsed.sender == 0) echoed_ = parsed.seq;
  }
  void OnPrompt(Nanos now) override {
    // Ignores prompts without an echo before them, as a prompt by itself does not show that a line
    // was handled.
    if (echoed_ < 0) return;
    const auto seq = static_cast<size_t>(echoed_);
    run_.toPrompt[seq] = now - run_.sentAt[seq];
    // Reset so that a further prompt is not counted for the same line; a third part would break
    // the count of two.
    echoed_ = -1;
    run_.PartDone(static_cast<int>(seq));
  }

 private:
  StalledRun& run_;
  int echoed_ = -1;
};

// Logs in `count` clients that read nothing once they have the lobby's prompt. Their receive
// buffer and segments are as small as the kernel allows, so that what the server's socket takes
// for them stays some 40 KB instead of megabytes.
std::vector<harness::Client> LogInStalled(int port, int count) {
  // One login after the other, over connections kept small on purpose. Users who could not log in
  // are missing from the result, and the caller compares the number.
  std::vector<harness::Client> clients;
  for (int i = 0; i < count; ++i) {
    harness::Client client(
        harness::ConnectTo(port, {.receiveBuffer = 1, .segmentSize = harness::kSmallSegment}));
    if (client.fd() >= 0 && client.LogIn()) clients.push_back(std::move(client));
  }
  return clients;
}

// How many of `clients` the server has closed: each is drained of what it holds up to its end.
int ClosedByServer(std::vector<harness::Client>& clients) {
  int closed = 0;
  for (harness::Client& client : clients) {
    client.ReadAvailable(std::chrono::milliseconds(0));
    if (client.closed()) ++closed;
  }
  return closed;
}

// ---------------------------------------------------------------------------------------------
// Games: G games, each with its creator (white), the joiner (black) and one watcher

struct Game;
class GameSession;

struct GameRun {
  int moves = 0;       // moves of every game in the first phase, answered at once
  int pacedMoves = 0;  // moves of every game in the paced phase
  int thinkMs = 0;     // about this long between a prompt and the move, in the paced phase
  int games = 0;
  // Changed by the main thread alone, and each change is followed by a kick: the client threads'
  // kick handler reads the phase and starts the matching moves.
  std::atomic<int> phase{0};          // 0: set up, 1: moves at once, 2: paced moves
  std::atomic<Nanos> atOnceUntil{0};  // moves at once go on at least until then
  // Games whose three clients are all in place. Together with `done`, `pacedDone` and `failed` it
  // is what Games waits for.
  std::atomic<int> ready{0};
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  std::atomic<bool> playing{false};
  std::atomic<Nanos> endAt{0};
  std::atomic<int> pacedDone{0};
  std::atomic<Nanos> pacedEndAt{0};
  // Each thread appends to its own list, so no lock is taken while moves are timed. The lists are
  // joined after the threads have stopped.
  std::vector<std::vector<Nanos>> latency;       // one list a client thread
  std::vector<std::vector<Nanos>> pacedLatency;  // one list a client thread
  // Per client thread, the moves waiting for their time, earliest first (a heap), and its dice.
  std::vector<std::vector<std::pair<Nanos, GameSession*>>> due;
  // The state of the small random generator in MoveLater. It must not be 0, because shifts and
  // exclusive-or would keep it at 0 for ever.
  std::vector<uint64_t> dice;
  std::vector<std::vector<Game*>> byThread;  // the games each client thread serves
  std::vector<size_t> nextToSetUp;           // per client thread, the first game not yet created
  std::mutex lock;
  std::condition_variable changed;

  // Starts the setup of the next game of this client thread, if any.
  void SetUpNext(int thread);
  // Makes `player` move after a pause of 0.5 to 1.5 times `fraction` of the think time.
  void MoveLater(int thread, GameSession* player, double fraction);
  // Makes the moves that are due; the milliseconds until the next one.
  int MoveWhenDue(int thread);

  // The counters are atomic and changed before this call. Taking the lock still matters: a waiter
  // that has just tested them is either not yet past the lock or already waiting, so the wake-up
  // reaches it.
  void Signal() {
    std::lock_guard hold(lock);
    changed.notify_all();
  }
};

// One game's state; all three of its clients are served by the same client thread.
struct Game {
  // Since one thread serves all three clients, the fields below are plain and a session may act
  // for another one of its game, as when white's text makes black join.
  int index = 0;
  int thread = 0;
  GameSession* white = nullptr;
  GameSession* black = nullptr;
  GameSession* watcher = nullptr;
  bool whitePrompted = false;
  bool watching = false;
  bool counted = false;
  int moves = 0;                     // moves sent so far
  int movesAtOnce = 0;               // moves of the first phase, once it is over
  // Null while no move is awaiting its answer. OnPrompt uses it to tell the opponent's prompt from
  // the mover's own or a repeated one.
  GameSession* mover = nullptr;      // whose move is on its way
  // The at-once phase stops with a prompt that has not been answered. The paced phase begins with
  // this player, since a move by the other one would be out of turn.
  GameSession* nextMover = nullptr;  // who was prompted last, at the end of a phase
  Nanos sentAt = 0;
};

class GameSession : public Session {
 public:
  enum class Role { kWhite, kBlack, kWatcher };
  GameSession(int socket, Role role, Game& game, GameRun& run)
      : Session(socket), role_(role), game_(game), run_(run) {}

  // The first link of the set-up: white creates, the server's text lets black join, black's text
  // lets the watcher watch, and the watcher's text together with white's prompt makes the game
  // ready. Each step waits for the server's answer to the one before.
  void Create() { Say("create chess g" + std::to_string(game_.index)); }

  // Sends this player's move and starts its clock.
  void Move() {
    // Mover and time are set before the text is sent, so they are in place whenever the answer
    // arrives. Each colour sends the same four characters for all its moves.
    game_.mover = this;
    game_.sentAt = Now();
    ++game_.moves;
    Say(role_ == Role::kWhite ? "3635" : "1312");
  }

 protected:
  std::string_view Prompt() const override { return kMovePrompt; }

  void OnLine(std::string_view line, Nanos) override {
    // The texts serve the set-up only. During play the boards are still split into lines but not
    // searched, which keeps the benchmark's own share small.
    if (run_.playing) return;
    switch (role_) {
      case Role::kWhite:
        if (line.find("You must now wait till someone joins your game") != std::string_view::npos) {
          game_.black->Say("join g" + std::to_string(game_.index));
        }
        break;
      case Role::kBlack:
        if (line.find("It's whites move.") != std::string_view::npos) {
          game_.watcher->Say("watch g" + std::to_string(game_.index));
        } else if (line.find("No game found") != std::string_view::npos) {
          Failed();
        }
        break;
      case Role::kWatcher:
        if (line.find("You will see the board when the next person moves") != std::string_view::npos) {
          game_.watching = true;
          CountReady();
        } else if (line.find("No game found") != std::string_view::npos ||
                   line.find("Both players have to be playing") != std::string_view::npos) {
          Failed();
        }
        break;
    }
  }

  void OnPrompt(Nanos now) override {
    if (role_ == Role::kWatcher) return;
    if (!run_.playing) {
      // The prompt may come before or after the watcher is in place; CountReady accepts both
      // orders.
      if (role_ == Role::kWhite) {
        game_.whitePrompted = true;
        CountReady();
      }
      return;
    }
    // The time of a move ends with the opponent's prompt. The mover's own prompt does not count,
    // and neither does one that comes when no move is out.
    if (game_.mover == nullptr || game_.mover == this) return;  // not a prompt that answers a move
    const bool paced = run_.phase == 2;
    (paced ? run_.pacedLatency : run_.latency)[static_cast<size_t>(game_.thread)].push_back(now -
                                                                                            game_.sentAt);
    game_.mover = nullptr;
    // A paced phase adds to the moves made before: after 340 moves at once, 20 paced ones end it
    // at 360. The first phase needs its number of moves and its least time both, so a fast server
    // plays more moves than asked for.
    const bool over = paced ? game_.moves >= game_.movesAtOnce + run_.pacedMoves
                            : game_.moves >= run_.moves && now >= run_.atOnceUntil;
    if (over) {
      if (!paced) game_.movesAtOnce = game_.moves;
      game_.nextMover = this;
      // The last game to finish sets the end of the phase and wakes the main thread.
      if ((paced ? run_.pacedDone : run_.done).fetch_add(1) + 1 == run_.games) {
        (paced ? run_.pacedEndAt : run_.endAt) = now;
        run_.Signal();
      }
      return;
    }
    if (paced) {
      run_.MoveLater(game_.thread, this, 1.0);
    } else {
      Move();
    }
  }

  void OnClosed() override {
    Session::OnClosed();
    // A connection that ends during the set-up or before the first phase has its moves is a
    // failure, which ends the wait early instead of letting it run into the deadline.
    if (!game_.counted || game_.moves < run_.moves) Failed();
  }

 private:
  void Say(const std::string& text) { SendText(fd, text + "\r\n"); }

  void CountReady() {
    // Both conditions have to hold, and a game is counted once. Readiness also starts the next
    // game of this thread, so the number of games being set up stays constant until none is left.
    if (game_.counted || !game_.watching || !game_.whitePrompted) return;
    game_.counted = true;
    if (run_.ready.fetch_add(1) + 1 == run_.games) run_.Signal();
    run_.SetUpNext(game_.thread);
  }

  void Failed() {
    ++run_.failed;
    run_.Signal();
  }

  const Role role_;
  Game& game_;
  GameRun& run_;
};

// Each thread walks its own list, so the index needs no lock. Past the end the call does nothing,
// which is how the chain of set-ups runs out.
void GameRun::SetUpNext(int thread) {
  auto& next = nextToSetUp[static_cast<size_t>(thread)];
  const auto& mine = byThread[static_cast<size_t>(thread)];
  if (next < mine.size()) mine[next++]->white->Create();
}

void GameRun::MoveLater(int thread, GameSession* player, double fraction) {
  // A xorshift step per thread. The spread runs from 0.5 to 1.499: when x % 1000 is 250 and the
  // think time 100 ms, the pause is 0.75 * 100 = 75 ms. The variation keeps the games from moving
  // in step with each other.
  uint64_t& x = dice[static_cast<size_t>(thread)];
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  const double spread = 0.5 + static_cast<double>(x % 1000) / 1000.0;
  const auto pause = static_cast<Nanos>(spread * fraction * thinkMs * kMs);
  auto& heap = due[static_cast<size_t>(thread)];
  heap.emplace_back(Now() + pause, player);
  // With `greater` the heap has its smallest time in front, so MoveWhenDue needs to look at the
  // first entry only.
  std::push_heap(heap.begin(), heap.end(), std::greater<>());
}

int GameRun::MoveWhenDue(int thread) {
  auto& heap = due[static_cast<size_t>(thread)];
  while (!heap.empty()) {
    const Nanos left = heap.front().first - Now();
    // Rounded up: with 3.4 ms left the answer is 4. Rounding down would end the wait too soon and
    // make the thread spin through waits of 0 ms until the time has come.
    if (left > 0) return static_cast<int>(left / 1'000'000) + 1;
    GameSession* player = heap.front().second;
    // Removed before the move is made. pop_heap shifts the earliest entry to the back, where
    // pop_back takes it off.
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    heap.pop_back();
    player->Move();
  }
  // Nothing is planned. 100 ms is also the longest wait that ClientThreads::Run allows.
  return 100;
}

// ---------------------------------------------------------------------------------------------
// The workloads

std::string UsersSize(int users) { return std::to_string(users) + " users"; }

LoginResult LogInOrFail(const ServerUnderTest& server, int count, const Settings& settings,
                        const char* workload) {
  LoginResult login = LogIn(server.port(), count, settings.loginWindow, settings.deadlineSeconds);
  if (login.retries > 0)
    Progress("%s: %d connects had no name prompt in 2 s and were made again", workload, login.retries);
  // The workloads that use this work with fixed numbers of users, so a shortfall ends the run. The
  // descriptors are plain numbers without an owner and have to be closed before the exception
  // leaves.
  if (static_cast<int>(login.fds.size()) != count) {
    CloseAll(login.fds);
    Fail(std::string(workload) + ": only " + std::to_string(count - login.failed) + " of " +
         std::to_string(count) + " users could log in");
  }
  return login;
}

void Capacity(const Settings& settings, Report& report) {
  const int users = settings.capacityUsers;
  const std::string size = UsersSize(users);
  Progress("capacity: %d users log in and stay", users);
  ServerUnderTest server(settings.server, report);
  const long rssBefore = server.Status("VmRSS");
  // Calls LogIn directly, because here a shortfall is a finding to report and not a reason to
  // stop.
  LoginResult login = LogIn(server.port(), users, settings.loginWindow, settings.deadlineSeconds);
  const int held = static_cast<int>(login.fds.size());
  std::vector<Nanos> spans = login.ToLobbyPrompt();
  // Begins at the start time, so clients without a lobby prompt, marked -1, cannot win the
  // maximum. If nobody arrived, the span is 0, and the rate below guards its division against
  // that.
  Nanos lastPrompt = login.started;
  for (const auto& t : login.times) lastPrompt = std::max(lastPrompt, t.lobbyPrompt);
  // Let the last threads settle before the memory is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long rssAfter = server.Status("VmRSS");
  const long threads = server.Status("Threads");
  std::vector<Nanos> newLogins;
  std::vector<int> extra;
  for (int i = 0; i < settings.newLogins; ++i) {
    // One client alone with 10 seconds, while all others are still connected. Its socket is kept
    // until the end, so the lobby does not shrink between the trials.
    LoginResult one = LogIn(server.port(), 1, 1, 10);
    if (!one.fds.empty()) {
      newLogins.push_back(one.times[0].lobbyPrompt - one.times[0].connect);
      extra.push_back(one.fds[0]);
    }
  }
  // Before the sockets are closed: the server is ended first and does not see the mass departure.
  server.Stop();
  CloseAll(login.fds);
  CloseAll(extra);
  const double allPrompted = static_cast<double>(lastPrompt - login.started) / kSecond;
  report.Add("capacity", size, "users held", held, "users");
  report.Add("capacity", size, "time until all prompted", allPrompted, "s");
  report.Add("capacity", size, "connects retried (no name prompt in 2 s)", login.retries, "connects");
  report.Add("capacity", size, "logins per second", held / std::max(allPrompted, 1e-9), "/s");
  report.Add("capacity", size, "connect to lobby prompt p50", Percentile(spans, 0.50) / kMs, "ms");
  report.Add("capacity", size, "connect to lobby prompt p99", Percentile(spans, 0.99) / kMs, "ms");
  report.Add("capacity", size, "server VmRSS before", static_cast<double>(rssBefore) / 1024, "MiB");
  report.Add("capacity", size, "server VmRSS after", static_cast<double>(rssAfter) / 1024, "MiB");
  // /proc gives kB, so 120,000 kB more for 10,000 users are 12 KiB each. Dividing by the users
  // actually held keeps the figure right when some failed.
  report.Add("capacity", size, "server VmRSS per user",
             static_cast<double>(rssAfter - rssBefore) / std::max(held, 1), "KiB");
  report.Add("capacity", size, "server threads", static_cast<double>(threads), "threads");
  report.Add("capacity", size, "new login while all held, median", Percentile(newLogins, 0.5) / kMs, "ms");
  report.Add("capacity", size, "new login while all held, max", Max(newLogins) / kMs, "ms");
  report.AddCheck("capacity: every user logged in", held == users,
                  std::to_string(held) + " of " + std::to_string(users));
  report.AddCheck("capacity: new logins answered", static_cast<int>(newLogins.size()) == settings.newLogins,
                  std::to_string(newLogins.size()) + " of " + std::to_string(settings.newLogins));
}

void Burst(const Settings& settings, Report& report) {
  const int clients = settings.burstClients;
  const std::string size = std::to_string(clients) + " clients";
  Progress("burst: %d clients connect at once", clients);
  ServerUnderTest server(settings.server, report);
  // A window as large as the number of clients lets all of them start in the first pass, without
  // retries. A handshake that is held up therefore shows in the figures as a long wait or a
  // missing client.
  LoginResult login = LogIn(server.port(), clients, clients, settings.burstDeadlineSeconds, true);
  server.Stop();
  CloseAll(login.fds);
  const std::vector<Nanos> toLogin = login.ToLoginPrompt();
  const std::vector<Nanos> toLobby = login.ToLobbyPrompt();
  report.Add("burst", size, "prompted for the name", static_cast<double>(toLogin.size()), "clients");
  report.Add("burst", size, "reached the lobby", static_cast<double>(toLobby.size()), "clients");
  report.Add("burst", size, "connect to name prompt p50", Percentile(toLogin, 0.50) / kMs, "ms");
  report.Add("burst", size, "connect to name prompt p99", Percentile(toLogin, 0.99) / kMs, "ms");
  report.Add("burst", size, "connect to name prompt max", Max(toLogin) / kMs, "ms");
  report.Add("burst", size, "connect to lobby prompt p50", Percentile(toLobby, 0.50) / kMs, "ms");
  report.Add("burst", size, "connect to lobby prompt p99", Percentile(toLobby, 0.99) / kMs, "ms");
}

// The server, the floor and the WebSocket runs share these names, and only because of that can
// JoinFloors find the floor of a figure.
void AddFanoutFigures(Report& report, const std::string& workload, const std::string& size,
                      const FanoutFigures& f) {
  report.Add(workload, size, "line to last recipient p50", Percentile(f.latency, 0.50) / kMs, "ms");
  report.Add(workload, size, "line to last recipient p99", Percentile(f.latency, 0.99) / kMs, "ms");
  report.Add(workload, size, "line to last recipient max", Max(f.latency) / kMs, "ms");
}

void CheckFanout(Report& report, const std::string& what, const FanoutFigures& f, int lines) {
  report.AddCheck(what + ": every line reached everybody once, whole",
                  f.completed == lines && f.malformed == 0 && f.duplicates == 0,
                  std::to_string(f.completed) + " of " + std::to_string(lines) + " lines, " +
                      std::to_string(f.malformed) + " malformed, " + std::to_string(f.duplicates) +
                      " duplicated");
}

void Fanout(const Settings& settings, int users, Report& report) {
  const std::string size = UsersSize(users);
  if (settings.Runs("fanout")) {
    Progress("fan-out: %d users, one chats %d lines", users, settings.fanoutLines);
    ServerUnderTest server(settings.server, report);
    LoginResult login = LogInOrFail(server, users, settings, "fan-out");
    // The first user sends and the rest receive. The sender is handed to RunFanout separately, so
    // that its echo is drained but not counted as a delivery.
    const int sender = login.fds[0];
    const std::vector<int> recipients(login.fds.begin() + 1, login.fds.end());
    const FanoutFigures f = RunFanout(settings, recipients, sender, [&](int seq) {
      SendText(sender, ChatLine(0, seq, settings.lineBytes));
    });
    server.Stop();
    CloseAll(login.fds);
    AddFanoutFigures(report, "fanout", size, f);
    CheckFanout(report, "fanout " + size, f, settings.fanoutLines);
  }
  if (settings.Runs("floor")) {
    Progress("floor: fan-out to %d socket pairs", users - 1);
    // One pair per user, the sender's included, so the floor has as many recipients as the server
    // had in the same lobby.
    SocketPairs pairs(users);
    const std::vector<int> recipients(pairs.near.begin() + 1, pairs.near.end());
    const Nanos deadline = Now() + settings.deadlineSeconds * kSecond;
    // The floor's one thread: reads each line from the sender's pair and sends it to every other.
    std::thread floorThread([&] {
      std::string line;
      char chunk[4096];
      for (int seq = 0; seq < settings.fanoutLines && Now() < deadline; ++seq) {
        // A line may come in pieces, and a wait of at most 100 ms at a time lets the thread notice
        // its deadline.
        while (line.find('\n') == std::string::npos && Now() < deadline) {
          pollfd entry{pairs.far[0], POLLIN, 0};
          if (poll(&entry, 1, 100) <= 0) continue;
          const ssize_t n = recv(pairs.far[0], chunk, sizeof chunk, 0);
          if (n <= 0) return;
          line.append(chunk, static_cast<size_t>(n));
        }
        const size_t end = line.find('\n');
        if (end == std::string::npos) return;
        for (size_t r = 1; r < pairs.far.size(); ++r) FloorSend(pairs.far[r], line.data(), end + 1);
        line.erase(0, end + 1);
      }
    });
    const int sender = pairs.near[0];
    const FanoutFigures f = RunFanout(
        settings, recipients, -1, [&](int seq) { SendText(sender, ChatLine(0, seq, settings.lineBytes)); });
    // Joined before `pairs` goes out of scope and closes the descriptors the thread uses.
    floorThread.join();
    AddFanoutFigures(report, "floor fanout", size, f);
    CheckFanout(report, "floor fanout " + size, f, settings.fanoutLines);
  }
}

// ---------------------------------------------------------------------------------------------
// Web: the fan-out to users of the page's WebSocket, whose bytes are the telnet dialogue's

// Users logged in over WebSocket: logged in one by one from a few threads, then read by a few
// threads of one I/O context, each user's messages handed to its Session as telnet bytes would be.
class WebUsers {
 public:
  using Stream = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

  WebUsers(int port, int count, const Settings& settings) : threadCount_(settings.threads) {
    // Each stream gets a strand of its own. The handlers of one user then do not run at the same
    // time, although several threads serve the context, and different users still run in parallel.
    for (int i = 0; i < count; ++i) {
      users_.push_back(std::make_unique<User>(Stream(boost::asio::make_strand(context_))));
    }
    std::atomic<int> next{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 8; ++t) {
      loggers.emplace_back([&] {
        // The shared counter deals out the users: whichever of the eight threads is free takes the
        // next number. The calls in LogIn block, so the users log in at most eight at a time.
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
      // The first read of each user is started before the threads exist. The context then has work
      // when run is called; with none, run would return at once.
      ReadNext(*users_[i]);
    }
    for (int t = 0; t < threadCount_; ++t) threads_.emplace_back([this] { context_.run(); });
  }

  void StopReading() {
    // Makes the threads leave run without waiting for the open reads, whose handlers are not
    // called any more. The sessions may be destroyed after the joins. The context is not
    // restarted, so an object serves one round of reading.
    context_.stop();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  // Sends `text` as one message from user `index`, on that user's strand.
  void Send(size_t index, std::string text) {
    User& user = *users_[index];
    // The write goes on after this function has returned, so the text is held by the handlers
    // until it is finished.
    auto owned = std::make_shared<std::string>(std::move(text));
    // Called from whichever thread completed a line, but a stream must not be used by two threads
    // at once, so the write is moved to the user's strand. Beast also permits only one write at a
    // time on a stream, so the next text may follow only when the previous one is written.
    boost::asio::post(user.ws.get_executor(), [&user, owned] {
      user.ws.text(true);
      user.ws.async_write(boost::asio::buffer(*owned), [owned](boost::system::error_code failure, size_t) {
        if (failure) ++SendFailures;
      });
    });
  }

  size_t size() const { return users_.size(); }

  std::atomic<int> loggedIn{0};

 private:
  // Held through a pointer, because the handlers keep references to the user and its address must
  // not change.
  struct User {
    explicit User(Stream stream) : ws(std::move(stream)) {}
    Stream ws;
    boost::beast::flat_buffer buffer;
    Session* session = nullptr;
  };

  // Connect, upgrade, the name prompt, the name, the lobby's prompt; every read bounded in time.
  static bool LogIn(User& user, int port) {
    boost::system::error_code failure;
    auto& socket = user.ws.next_layer();
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, failure);
    if (failure) return false;
    timeval limit{10, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    user.ws.handshake("127.0.0.1:" + std::to_string(port), "/ws", failure);
    if (failure || !ReadUntil(user, kLoginPromptEnd)) return false;
    user.ws.text(true);
    // The temporary string lives to the end of this statement, which is long enough since the
    // write is synchronous.
    user.ws.write(boost::asio::buffer(std::string("tulip\r\n")), failure);
    return !failure && ReadUntil(user, kLobbyPrompt);
  }

  // Gathers messages until the text appears, as it may be spread over more than one. What follows
  // it in the same message is dropped along with the rest.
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
    // Each handler starts the next read, so one read per user is open at a time and the buffer is
    // not touched from two sides. A failure tells the session and ends the chain.
    user.ws.async_read(user.buffer, [this, &user](boost::system::error_code failure, size_t) {
      if (failure) return user.session->OnClosed();
      const auto data = user.buffer.data();
      user.session->OnBytes(static_cast<const char*>(data.data()), data.size(), Now());
      // Without this the next read would append to the old bytes and the session would get them
      // again.
      user.buffer.consume(data.size());
      ReadNext(user);
    });
  }

  const int threadCount_;
  // Declared before the users, so it is destroyed after them: their streams refer to it.
  boost::asio::io_context context_;
  std::vector<std::unique_ptr<User>> users_;
  std::vector<std::thread> threads_;
};

// The fan-out to users who came in over WebSocket, sent by the first of them.
FanoutFigures RunWebFanout(const Settings& settings, WebUsers& users) {
  FanoutRun run(static_cast<int>(users.size()) - 1, settings.fanoutLines, settings.lineBytes);
  run.sendLine = [&](int seq) { users.Send(0, ChatLine(0, seq, settings.lineBytes)); };
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<Session*> reading;
  sessions.push_back(std::make_unique<Session>(-1));  // the sender's echo and prompts are only drained
  reading.push_back(sessions.back().get());
  for (size_t i = 1; i < users.size(); ++i) {
    sessions.push_back(std::make_unique<FanoutRecipient>(-1, run));
    reading.push_back(sessions.back().get());
  }
  users.StartReading(reading);
  run.Send(0);
  WaitFor(run.lock, run.changed, Now() + settings.deadlineSeconds * kSecond,
          [&] { return run.completed == run.lines; });
  // Has to come before the figures are read and before the sessions and the run leave scope, since
  // handlers on other threads use both.
  users.StopReading();
  return FiguresOf(run);
}

// Server memory per user while `users` are logged in: VmRSS after minus before, in KiB.
double PerUserKiB(long before, long after, int users) {
  // /proc counts in kB, so no conversion is needed. The maximum avoids a division by 0.
  return static_cast<double>(after - before) / std::max(users, 1);
}

void Web(const Settings& settings, Report& report) {
  const int users = settings.webUsers;
  const std::string size = UsersSize(users);
  Progress("web: %d users over WebSocket, one chats %d lines; then the same over telnet", users,
           settings.fanoutLines);
  {
    // The inner block ends this server and its users before the telnet server starts, so the two
    // halves do not compete for the processor or for memory.
    ServerUnderTest server(settings.server, report, true);
    const long before = server.Status("VmRSS");
    WebUsers web(server.webPort(), users, settings);
    if (web.loggedIn != users) {
      Fail("web: only " + std::to_string(web.loggedIn.load()) + " of " + std::to_string(users) +
           " WebSocket users could log in");
    }
    // The same pause as in Capacity before memory is read, and again in the telnet half, so the
    // two figures per user are taken alike.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long after = server.Status("VmRSS");
    const FanoutFigures f = RunWebFanout(settings, web);
    server.Stop();
    AddFanoutFigures(report, "web", size, f);
    report.Add("web", size, "server VmRSS per user", PerUserKiB(before, after, users), "KiB");
    CheckFanout(report, "web " + size, f, settings.fanoutLines);
  }
  ServerUnderTest server(settings.server, report);
  const long before = server.Status("VmRSS");
  LoginResult login = LogInOrFail(server, users, settings, "web over telnet");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long after = server.Status("VmRSS");
  const int sender = login.fds[0];
  const std::vector<int> recipients(login.fds.begin() + 1, login.fds.end());
  const FanoutFigures f = RunFanout(settings, recipients, sender,
                                    [&](int seq) { SendText(sender, ChatLine(0, seq, settings.lineBytes)); });
  server.Stop();
  CloseAll(login.fds);
  AddFanoutFigures(report, "web over telnet", size, f);
  report.Add("web over telnet", size, "server VmRSS per user", PerUserKiB(before, after, users), "KiB");
  CheckFanout(report, "web over telnet " + size, f, settings.fanoutLines);
}

void AddChatFigures(Report& report, const std::string& workload, const std::string& size,
                    const ChatFigures& c) {
  // The span is in nanoseconds: 1,998,000 deliveries in 2 s are 999,000 a second.
  report.Add(workload, size, "deliveries per second",
             static_cast<double>(c.deliveries) / (static_cast<double>(c.span) / kSecond), "/s");
  report.Add(workload, size, "time for all deliveries", static_cast<double>(c.span) / kSecond, "s");
}

void CheckChat(Report& report, const std::string& what, const ChatFigures& c) {
  report.AddCheck(what + ": every recipient got every line once, whole",
                  c.finished && c.malformed == 0 && c.duplicates == 0 && c.missing == 0,
                  std::to_string(c.missing) + " missing, " + std::to_string(c.malformed) + " malformed, " +
                      std::to_string(c.duplicates) + " duplicated");
}

void Chatters(const Settings& settings, Report& report) {
  const std::string size =
      UsersSize(settings.chatUsers) + ", " + std::to_string(settings.chatSenders) + " chatting";
  if (settings.Runs("chatters")) {
    Progress("chatters: %d users, %d chat %d lines each at once", settings.chatUsers, settings.chatSenders,
             settings.chatLines);
    ServerUnderTest server(settings.server, report);
    LoginResult login = LogInOrFail(server, settings.chatUsers, settings, "chatters");
    // Read after the logins and again before Stop: the logins are not charged to the chat, and
    // /proc has no entry for a process that is gone.
    const double cpuBefore = server.CpuSeconds();
    const ChatFigures c = RunChat(settings, login.fds, nullptr, 0);
    const double cpuAfter = server.CpuSeconds();
    server.Stop();
    CloseAll(login.fds);
    AddChatFigures(report, "chatters", size, c);
    report.Add("chatters", size, "server cores busy",
               (cpuAfter - cpuBefore) / (static_cast<double>(c.span) / kSecond), "cores");
    CheckChat(report, "chatters " + size, c);
  }
  if (settings.Runs("floor")) {
    // The floor is measured at both ends of what a server could do: a send for each line, and all
    // lines of a round in one.
    for (const int batch : {1, settings.chatSenders}) {
      Progress("floor: chatters over %d socket pairs, %d line(s) per send", settings.chatUsers, batch);
      SocketPairs pairs(settings.chatUsers);
      const ChatFigures c = RunChat(settings, pairs.near, &pairs.far, batch);
      const std::string workload = batch == 1 ? "floor chatters, 1 line a send" : "floor chatters, batched";
      AddChatFigures(report, workload, size, c);
      CheckChat(report, workload + " " + size, c);
      // With one sender both batch sizes are 1, and the second pass would repeat the first under
      // the same name.
      if (settings.chatSenders == 1) break;
    }
  }
}

void AddPasteFigures(Report& report, const std::string& workload, const std::string& size,
                     const PasteFigures& p) {
  report.Add(workload, size, "line to last recipient p50", Percentile(p.latency, 0.50) / kMs, "ms");
  report.Add(workload, size, "line to last recipient p99", Percentile(p.latency, 0.99) / kMs, "ms");
  report.Add(workload, size, "until the last line reached everybody", static_cast<double>(p.lastLine) / kMs,
             "ms");
  report.Add(workload, size, "deliveries per second",
             static_cast<double>(p.deliveries) / (static_cast<double>(p.lastLine) / kSecond), "/s");
}

void CheckPaste(Report& report, const std::string& what, const PasteFigures& p, int lines) {
  report.AddCheck(what + ": every line reached everybody once, whole, in order",
                  p.completed == lines && p.malformed == 0 && p.duplicates == 0 && p.missing == 0,
                  std::to_string(p.completed) + " of " + std::to_string(lines) + " lines, " +
                      std::to_string(p.missing) + " skipped, " + std::to_string(p.malformed) +
                      " malformed, " + std::to_string(p.duplicates) + " duplicated");
}

std::string PasteSize(int users, int lines) {
  return UsersSize(users) + ", " + std::to_string(lines) + " lines";
}

void Paste(const Settings& settings, int users, Report& report) {
  const std::string size = PasteSize(users, settings.pasteLines);
  if (settings.Runs("paste")) {
    Progress("paste: %d users, one sends %d lines at once", users, settings.pasteLines);
    ServerUnderTest server(settings.server, report);
    LoginResult login = LogInOrFail(server, users, settings, "paste");
    const std::vector<int> recipients(login.fds.begin() + 1, login.fds.end());
    // The sender is passed twice: as the socket to write to and as the one to drain.
    const PasteFigures p = RunPaste(settings, recipients, login.fds[0], login.fds[0]);
    server.Stop();
    CloseAll(login.fds);
    AddPasteFigures(report, "paste", size, p);
    CheckPaste(report, "paste " + size, p, settings.pasteLines);
  }
  if (!settings.Runs("floor")) return;
  for (const bool batched : {true, false}) {
    Progress("floor: paste to %d socket pairs, %s", users - 1, batched ? "batched" : "one line a send");
    // Built anew for each variant, so that nothing left in the sockets of one can reach the
    // recipients of the other.
    SocketPairs pairs(users);
    const std::vector<int> recipients(pairs.near.begin() + 1, pairs.near.end());
    const Nanos deadline = Now() + settings.deadlineSeconds * kSecond;
    std::thread floorThread([&] { RelayPaste(pairs, settings.pasteLines, batched, deadline); });
    const PasteFigures p = RunPaste(settings, recipients, pairs.near[0], -1);
    floorThread.join();
    const std::string workload = batched ? "floor paste, batched" : "floor paste, 1 line a send";
    AddPasteFigures(report, workload, size, p);
    CheckPaste(report, workload + " " + size, p, settings.pasteLines);
  }
}

// The wording matters beyond display: JoinFloors cuts this text at its last ", " to find the run
// with nobody stalled.
std::string StalledSize(int users, int stalled) {
  return UsersSize(users) + ", " + std::to_string(stalled) + " stalled";
}

void Stalled(const Settings& settings, int stalled, Report& report) {
  const std::string size = StalledSize(settings.stalledUsers, stalled);
  Progress("stalled: %d users, %d never read, one chats %d lines", settings.stalledUsers, stalled,
           settings.stalledLines);
  ServerUnderTest server(settings.server, report);
  // The stalled users come first in the lobby, so that a chat walk meets them before the others.
  std::vector<harness::Client> stalledUsers = LogInStalled(server.port(), stalled);
  if (static_cast<int>(stalledUsers.size()) != stalled) {
    Fail("stalled: only " + std::to_string(stalledUsers.size()) + " of " + std::to_string(stalled) +
         " stalled users could log in");
  }
  // The healthy users fill the lobby up to the same total whatever the number of stalled ones, so
  // the runs can be compared.
  LoginResult login = LogInOrFail(server, settings.stalledUsers - stalled, settings, "stalled");
  const int sender = login.fds[0];
  StalledRun run(static_cast<int>(login.fds.size()) - 1, settings.stalledLines);
  run.sendLine = [&](int seq) { SendText(sender, ChatLine(0, seq, kStalledLineBytes)); };
  std::vector<std::unique_ptr<Session>> sessions;
  ClientThreads threads(settings.threads, [](int) {});
  sessions.push_back(std::make_unique<StalledSender>(sender, run));
  threads.Add(sessions.back().get(), 0);
  // User 0 is the sender and has its own kind of session, which is why the recipients begin at 1.
  for (size_t i = 1; i < login.fds.size(); ++i) {
    sessions.push_back(std::make_unique<StalledRecipient>(login.fds[i], run));
    threads.Add(sessions.back().get(), static_cast<int>(i % static_cast<size_t>(threads.count())));
  }
  threads.Start();
  run.Send(0);
  const bool finished = WaitFor(run.lock, run.changed, Now() + settings.deadlineSeconds * kSecond,
                                [&] { return run.completed == run.lines; });
  const Nanos ended = Now();
  threads.Stop();
  // Counted before the server is stopped: once it has ended, each connection would look as if the
  // server had closed it.
  const int dropped = ClosedByServer(stalledUsers);
  server.Stop();
  CloseAll(login.fds);
  // A line still under way at the deadline counts with the time it had waited by then.
  std::vector<Nanos> toLast;
  std::vector<Nanos> toPrompt;
  for (int seq = 0; seq < run.lines; ++seq) {
    const auto i = static_cast<size_t>(seq);
    const Nanos sentAt = run.sentAt[i];
    // A time of 0 means the line was never sent. Lines go out in order, so all after it were not
    // sent either.
    if (sentAt == 0) break;
    // Leaving unfinished lines out would make a blocked server look fast, since just the slowest
    // would be missing.
    toLast.push_back(run.toLast[i] >= 0 ? run.toLast[i] : ended - sentAt);
    toPrompt.push_back(run.toPrompt[i] >= 0 ? run.toPrompt[i] : ended - sentAt);
  }
  report.Add("stalled", size, "line to last healthy user p50", Percentile(toLast, 0.50) / kMs, "ms");
  report.Add("stalled", size, "line to last healthy user p99", Percentile(toLast, 0.99) / kMs, "ms");
  report.Add("stalled", size, "sender's echo and prompt p50", Percentile(toPrompt, 0.50) / kMs, "ms");
  report.Add("stalled", size, "sender's echo and prompt p99", Percentile(toPrompt, 0.99) / kMs, "ms");
  // All stalled users fill up at about the same line, so a wait for them shows in few lines.
  report.Add("stalled", size, "line to last healthy user max", Max(toLast) / kMs, "ms");
  report.Add("stalled", size, "sender's echo and prompt max", Max(toPrompt) / kMs, "ms");
  report.Add("stalled", size, "lines through within the deadline", run.completed, "lines");
  report.Add("stalled", size, "stalled users the server dropped", dropped, "users");
  report.AddCheck("stalled " + size + ": every line reached every healthy user once, whole",
                  finished && run.malformed == 0 && run.duplicates == 0,
                  std::to_string(run.completed.load()) + " of " + std::to_string(run.lines) + " lines, " +
                      std::to_string(run.malformed) + " malformed, " + std::to_string(run.duplicates) +
                      " duplicated");
}

void Games(const Settings& settings, int games, Report& report) {
  const std::string size = std::to_string(games) + (games == 1 ? " game" : " games");
  Progress("games: %d games with a watcher each, %d moves each", games, settings.gameMoves);
  ServerUnderTest server(settings.server, report);
  LoginResult login = LogInOrFail(server, 3 * games, settings, "games");
  GameRun run;
  run.moves = settings.gameMoves;
  run.pacedMoves = settings.pacedMoves;
  run.thinkMs = settings.gameThinkMs;
  run.games = games;
  // Sized once: the sessions and the lists per thread keep references and pointers to these
  // elements.
  std::vector<Game> all(static_cast<size_t>(games));
  std::vector<std::unique_ptr<GameSession>> sessions;
  // Games are set up a few at a time on each thread, so that the list of pending games stays short.
  constexpr int kSettingUp = 8;
  run.byThread.resize(static_cast<size_t>(settings.threads));
  run.nextToSetUp.assign(static_cast<size_t>(settings.threads), 0);
  ClientThreads threads(
      settings.threads,
      [&](int thread) {
        const auto& mine = run.byThread[static_cast<size_t>(thread)];
        if (run.phase == 0) {
          // Eight games are started on each thread, and from then on each one that becomes ready
          // starts another, so with 4 threads up to 32 are pending.
          for (int i = 0; i < kSettingUp; ++i) run.SetUpNext(thread);
        } else if (run.phase == 1) {
          for (Game* game : mine) game->white->Move();
        } else {
          for (Game* game : mine) run.MoveLater(thread, game->nextMover, 1.0);
        }
      },
      [&](int thread) { return run.MoveWhenDue(thread); });
  // The lists are sized before Start, since the tick handler looks into `due` from its very first
  // wait.
  run.latency.resize(static_cast<size_t>(threads.count()));
  run.pacedLatency.resize(static_cast<size_t>(threads.count()));
  run.due.resize(static_cast<size_t>(threads.count()));
  for (int t = 0; t < threads.count(); ++t)
    run.dice.push_back(0x9e3779b97f4a7c15ull + static_cast<uint64_t>(t));
  for (int g = 0; g < games; ++g) {
    Game& game = all[static_cast<size_t>(g)];
    game.index = g;
    game.thread = g % threads.count();
    // Game g has users 3g, 3g + 1 and 3g + 2: game 2 takes 6, 7 and 8.
    const auto fd = [&](int k) { return login.fds[static_cast<size_t>(3 * g + k)]; };
    sessions.push_back(std::make_unique<GameSession>(fd(0), GameSession::Role::kWhite, game, run));
    game.white = sessions.back().get();
    sessions.push_back(std::make_unique<GameSession>(fd(1), GameSession::Role::kBlack, game, run));
    game.black = sessions.back().get();
    sessions.push_back(std::make_unique<GameSession>(fd(2), GameSession::Role::kWatcher, game, run));
    game.watcher = sessions.back().get();
    for (GameSession* s : {game.white, game.black, game.watcher}) threads.Add(s, game.thread);
    run.byThread[static_cast<size_t>(game.thread)].push_back(&game);
  }
  threads.Start();
  // The phase is still 0, so this first kick starts the set-up.
  threads.Kick();
  const bool ready = WaitFor(run.lock, run.changed, Now() + settings.deadlineSeconds * kSecond,
                             [&] { return run.ready == games || run.failed > 0; });
  // Everything is taken down by hand before Fail, because the descriptors have no owner that would
  // close them.
  if (!ready || run.failed > 0) {
    threads.Stop();
    server.Stop();
    CloseAll(login.fds);
    Fail("games: only " + std::to_string(run.ready.load()) + " of " + std::to_string(games) +
         " games got going");
  }
  Progress("games: %d games going, server pid %d; moves at once", games, server.pid());
  // Set before the kick that starts the moves: from then on a prompt means the answer to a move
  // and no longer a step of the set-up.
  run.playing = true;
  run.phase = 1;
  const double cpuBefore = server.CpuSeconds();
  const double clientCpuBefore = ClientCpuSeconds();
  const Nanos started = Now();
  // At least a second, so that the server's CPU time and the rate are more than a few ticks.
  run.atOnceUntil = started + (settings.smoke ? 0 : kSecond);
  threads.Kick();
  const bool finished = WaitFor(run.lock, run.changed, Now() + settings.deadlineSeconds * kSecond,
                                [&] { return run.done == games || run.failed > 0; });
  const Nanos ended = finished ? run.endAt.load() : Now();
  const double cpuAfter = server.CpuSeconds();
  const double clientCpuAfter = ClientCpuSeconds();
  bool pacedFinished = false;
  Nanos pacedStarted = 0;
  Nanos pacedEnded = 0;
  // The paced phase needs each game to have ended the first one, as it starts from the player
  // prompted last.
  if (finished && run.failed == 0 && settings.gameThinkMs > 0) {
    Progress("games: paced moves, about %d ms before each", settings.gameThinkMs);
    run.phase = 2;
    pacedStarted = Now();
    threads.Kick();
    pacedFinished = WaitFor(run.lock, run.changed, Now() + settings.deadlineSeconds * kSecond,
                            [&] { return run.pacedDone == games || run.failed > 0; });
    pacedEnded = pacedFinished ? run.pacedEndAt.load() : Now();
  }
  threads.Stop();
  server.Stop();
  CloseAll(login.fds);
  std::vector<Nanos> latency;
  for (const auto& list : run.latency) latency.insert(latency.end(), list.begin(), list.end());
  // The first phase alone; the paced moves have their own lists, times and figures.
  const double seconds = static_cast<double>(ended - started) / kSecond;
  report.Add("games", size, "move to opponent's prompt p50", Percentile(latency, 0.50) / kMs, "ms");
  report.Add("games", size, "move to opponent's prompt p99", Percentile(latency, 0.99) / kMs, "ms");
  report.Add("games", size, "move to opponent's prompt max", Max(latency) / kMs, "ms");
  report.Add("games", size, "moves per second", static_cast<double>(latency.size()) / seconds, "/s");
  // The kernel counts CPU time in ticks of 10 ms: a shorter phase tells nothing.
  report.Add("games", size, "server cores busy", seconds >= 0.5 ? (cpuAfter - cpuBefore) / seconds : NAN,
             "cores");
  // Shown next to the server's load, so a reader can tell whether the clients were the limit.
  // JudgeTargets uses it for the same question.
  report.Add("games", size, "benchmark cores busy",
             seconds >= 0.5 ? (clientCpuAfter - clientCpuBefore) / seconds : NAN, "cores");
  std::vector<Nanos> paced;
  for (const auto& list : run.pacedLatency) paced.insert(paced.end(), list.begin(), list.end());
  if (settings.gameThinkMs > 0) {
    // The figure's name begins with the think time, and JudgeTargets puts the same words together
    // to find it.
    const std::string think = "paced " + std::to_string(settings.gameThinkMs) + " ms: ";
    report.Add("games", size, think + "move to prompt p50", Percentile(paced, 0.50) / kMs, "ms");
    report.Add("games", size, think + "move to prompt p99", Percentile(paced, 0.99) / kMs, "ms");
    report.Add("games", size, think + "move to prompt max", Max(paced) / kMs, "ms");
    report.Add("games", size, think + "moves per second",
               static_cast<double>(paced.size()) / (static_cast<double>(pacedEnded - pacedStarted) / kSecond),
               "/s");
    report.AddCheck(
        "games " + size + ", paced: every move answered by the opponent's prompt",
        pacedFinished && run.failed == 0 && static_cast<int>(paced.size()) == games * settings.pacedMoves,
        std::to_string(paced.size()) + " of " + std::to_string(games * settings.pacedMoves) + " moves");
  }
  long movesAtOnce = 0;
  // Sums the moves made when each game left the first phase. A game that did not get that far adds
  // 0, and then the check fails through `finished` as well.
  for (const Game& game : all) movesAtOnce += game.movesAtOnce;
  report.AddCheck("games " + size + ": every move answered by the opponent's prompt",
                  finished && run.failed == 0 && static_cast<long>(latency.size()) == movesAtOnce &&
                      movesAtOnce >= static_cast<long>(games) * settings.gameMoves,
                  std::to_string(latency.size()) + " of " + std::to_string(movesAtOnce) + " moves");
}

// ---------------------------------------------------------------------------------------------
// Targets and output

std::string Format(double value) {
  // Keeps about three digits and drops decimals from whole numbers: 1234.6 gives "1235", 42 gives
  // "42", 12.34 gives "12.3", 0.456 gives "0.46" and 0.0123 gives "0.012".
  if (std::isnan(value)) return "-";
  char text[64];
  const double magnitude = std::fabs(value);
  if (magnitude >= 1000 || (magnitude == std::floor(magnitude) && magnitude < 1e15)) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else if (magnitude >= 10) {
    std::snprintf(text, sizeof text, "%.1f", value);
  } else if (magnitude >= 0.1) {
    std::snprintf(text, sizeof text, "%.2f", value);
  } else {
    std::snprintf(text, sizeof text, "%.3f", value);
  }
  return text;
}

// Fills in each figure's floor from the floor workload of the same size.
void JoinFloors(Report& report) {
  // A figure finds its counterpart by equal size and name, so a floor exists only for sizes
  // measured both ways in this run. Nothing found leaves the NAN in place.
  for (auto& figure : report.figures) {
    const Figure* floorFigure = nullptr;
    if (figure.workload == "fanout") {
      floorFigure = report.Find("floor fanout", figure.size, figure.name);
    } else if (figure.workload == "chatters") {
      floorFigure = report.Find("floor chatters, batched", figure.size, figure.name);
    } else if (figure.workload == "paste") {
      floorFigure = report.Find("floor paste, batched", figure.size, figure.name);
    } else if (figure.workload == "stalled" && figure.size.find(", 0 stalled") == std::string::npos &&
               figure.unit == "ms") {
      // Held against the same lobby with nobody stalled.
      const std::string none = figure.size.substr(0, figure.size.rfind(", ")) + ", 0 stalled";
      // "1000 users, 50 stalled" is cut at its last ", " and becomes "1000 users, 0 stalled". The
      // test above keeps the run with nobody stalled from being compared with itself.
      floorFigure = report.Find("stalled", none, figure.name);
    }
    if (floorFigure != nullptr) figure.floor = floorFigure->value;
  }
  // A paste is also held against the floor that sends one line at a time.
  for (size_t i = 0; i < report.figures.size(); ++i) {
    const Figure& figure = report.figures[i];
    if (figure.workload != "paste") continue;
    if (const Figure* single = report.Find("floor paste, 1 line a send", figure.size, figure.name)) {
      // A full copy, finished before the insert: that may move the vector's contents, after which
      // `figure` and `single` would point at nothing valid.
      Figure copy = figure;
      copy.name = figure.name + " vs 1 line a send";
      copy.floor = single->value;
      report.figures.insert(report.figures.begin() + static_cast<long>(i) + 1, copy);
      // Steps over the copy that now stands behind the figure.
      ++i;
    }
  }
  // Chatters are also held against the floor that sends one line at a time.
  for (size_t i = 0; i < report.figures.size(); ++i) {
    const Figure& figure = report.figures[i];
    if (figure.workload != "chatters" || figure.name != "deliveries per second") continue;
    if (const Figure* single = report.Find("floor chatters, 1 line a send", figure.size, figure.name)) {
      Figure copy = figure;
      copy.name = "deliveries per second vs 1 line a send";
      copy.floor = single->value;
      report.figures.insert(report.figures.begin() + static_cast<long>(i) + 1, copy);
      ++i;
    }
  }
}

void JudgeTargets(const Settings& settings, Report& report) {
  // A figure that is not there gives NAN, and comparisons with NAN are false, so a target that
  // depends on it is reported as missed instead of met by accident.
  auto value = [&](std::string_view w, const std::string& s, std::string_view n) {
    const Figure* f = report.Find(w, s, n);
    return f == nullptr ? NAN : f->value;
  };
  if (settings.Runs("capacity")) {
    const std::string s = UsersSize(settings.capacityUsers);
    const double held = value("capacity", s, "users held");
    const double perUser = value("capacity", s, "server VmRSS per user");
    const double newLogin = value("capacity", s, "new login while all held, max");
    report.targets.push_back(
        {"capacity: " + s +
             " held, at most 12 KiB of server memory per user, a new login "
             "within 100 ms",
         Format(held) + " held, " + Format(perUser) + " KiB per user, new login " + Format(newLogin) + " ms",
         held == settings.capacityUsers && perUser <= 12 && newLogin <= 100});
  }
  // This target and those after it with fixed sizes are judged only if the run included that size.
  // Other sizes on the command line make them disappear from the list rather than fail.
  const std::string fanout1000 = UsersSize(1000);
  if (const Figure* f = report.Find("fanout", fanout1000, "line to last recipient p99");
      f && !std::isnan(f->floor)) {
    report.targets.push_back(
        {"fan-out to 1,000 users: p99 within 1.5 times the floor",
         Format(f->value) + " ms vs floor " + Format(f->floor) + " ms (" + Format(f->value / f->floor) + "x)",
         f->value <= 1.5 * f->floor});
  }
  const std::string chat = UsersSize(1000) + ", 10 chatting";
  if (const Figure* f = report.Find("chatters", chat, "deliveries per second"); f && !std::isnan(f->floor)) {
    report.targets.push_back(
        {"chatters, 1,000 users, 10 chatting: at least half the batching floor",
         Format(f->value) + "/s vs floor " + Format(f->floor) + "/s (" + Format(f->value / f->floor) + "x)",
         f->value >= 0.5 * f->floor});
  }
  for (const auto& [users, times] : {std::pair{1000, 1.5}, std::pair{5000, 2.0}}) {
    const std::string size = PasteSize(users, settings.pasteLines);
    const Figure* f = report.Find("paste", size, "line to last recipient p99");
    if (f == nullptr || std::isnan(f->floor)) continue;
    report.targets.push_back(
        {"paste, " + size + ": p99 within " + Format(times) + " times the batching floor",
         Format(f->value) + " ms vs floor " + Format(f->floor) + " ms (" + Format(f->value / f->floor) + "x)",
         f->value <= times * f->floor});
  }
  const std::string stalled50 = StalledSize(settings.stalledUsers, 50);
  for (const char* figure : {"line to last healthy user p99", "sender's echo and prompt p99"}) {
    const Figure* f = report.Find("stalled", stalled50, figure);
    if (f == nullptr || std::isnan(f->floor)) continue;
    report.targets.push_back(
        {"stalled, " + stalled50 + ": " + figure + " within 2 times that with none stalled",
         Format(f->value) + " ms vs " + Format(f->floor) + " ms (" + Format(f->value / f->floor) + "x)",
         f->value <= 2 * f->floor});
  }
  if (const Figure* f = report.Find("games", "1000 games", "move to opponent's prompt p99")) {
    report.targets.push_back({"1,000 games, moves at once: move-to-prompt p99 under 5 ms",
                              Format(f->value) + " ms", f->value < 5});
  }
  // With a think time of 0 there is no paced figure, so the search finds nothing and the target is
  // left out.
  const std::string pacedP99 = "paced " + std::to_string(settings.gameThinkMs) + " ms: move to prompt p99";
  if (const Figure* f = report.Find("games", "1000 games", pacedP99)) {
    report.targets.push_back(
        {"1,000 games, paced " + std::to_string(settings.gameThinkMs) + " ms: move-to-prompt p99 under 5 ms",
         Format(f->value) + " ms", f->value < 5});
  }
  // More games must bring more moves, unless the smaller number already kept most cores busy,
  // or the benchmark's own client threads were the bound.
  const double cores = std::thread::hardware_concurrency();
  std::string rateText;
  bool grows = true;
  int compared = 0;
  double previousRate = NAN;
  double previousBusy = NAN;
  double previousClient = NAN;
  for (int g : settings.games) {
    const std::string s = std::to_string(g) + (g == 1 ? " game" : " games");
    const double rate = value("games", s, "moves per second");
    const double busy = value("games", s, "server cores busy");
    const double client = value("games", s, "benchmark cores busy");
    if (std::isnan(rate)) continue;
    // Judged by the previous, smaller run: on 8 cores a server that kept 6 busy had little left to
    // grow, and the same goes for 2 client threads that used 1.5 cores. NAN, as before the first
    // entry or for a phase too short to time, is not counted as bound.
    const bool bound = previousBusy >= 0.75 * cores || previousClient >= 0.75 * settings.threads;
    if (!std::isnan(previousRate) && rate < previousRate && !bound) grows = false;
    ++compared;
    previousRate = rate;
    previousBusy = busy;
    previousClient = client;
    rateText += (rateText.empty() ? "" : ", ") + std::to_string(g) + ": " + Format(rate) + "/s, server on " +
                Format(busy) + " cores, benchmark on " + Format(client);
  }
  // Growth needs two measured numbers of games; with one there is nothing to compare.
  if (compared > 1) {
    report.targets.push_back(
        {"games: moves per second grow with the number of games until the cores are busy", rateText, grows});
  }
  if (settings.Runs("web")) {
    const std::string s = UsersSize(settings.webUsers);
    const double web = value("web", s, "line to last recipient p99");
    const double telnet = value("web over telnet", s, "line to last recipient p99");
    report.targets.push_back({"web fan-out to " + s + ": p99 within 1.5 times the same over telnet",
                              Format(web) + " ms vs " + Format(telnet) + " ms over telnet (" +
                                  Format(web / telnet) + "x); memory per user " +
                                  Format(value("web", s, "server VmRSS per user")) + " KiB vs " +
                                  Format(value("web over telnet", s, "server VmRSS per user")) + " KiB",
                              web <= 1.5 * telnet});
  }
  if (settings.Runs("burst")) {
    const std::string s = std::to_string(settings.burstClients) + " clients";
    const double prompted = value("burst", s, "prompted for the name");
    const double p99 = value("burst", s, "connect to name prompt p99");
    report.targets.push_back({"login burst: every one of " + s + " prompted, p99 under 1 s",
                              Format(prompted) + " prompted, p99 " + Format(p99) + " ms",
                              prompted == settings.burstClients && p99 < 1000});
  }
}

// The date is in UTC, so it does not depend on the time zone of the machine.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&now));
  return text;
}

double MemoryGiB() {
  const double pages = static_cast<double>(sysconf(_SC_PHYS_PAGES));
  return pages * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024 * 1024);
}

std::string Machine() {
  utsname name{};
  uname(&name);
  char text[160];
  std::snprintf(text, sizeof text, "%u cores, %.1f GiB, Linux %s", std::thread::hardware_concurrency(),
                MemoryGiB(), name.release);
  return text;
}

void PrintTable(std::FILE* out, const Settings& settings, const Report& report) {
  std::fprintf(out, "clubhouse benchmark, %s, %s, %d client threads%s\n\n", Today().c_str(),
               Machine().c_str(), settings.threads,
               settings.smoke ? " (smoke run: tiny sizes, figures mean nothing)" : "");
  // The widths are minimums: a longer text is printed in full and pushes the rest of its row to
  // the right.
  std::fprintf(out, "%-30s %-24s %-38s %12s %12s %8s\n", "workload", "size", "figure", "value", "floor",
               "ratio");
  for (const auto& f : report.figures) {
    const std::string value = Format(f.value) + " " + f.unit;
    const std::string floorText = std::isnan(f.floor) ? "" : Format(f.floor) + " " + f.unit;
    // A floor of 0 leaves the ratio blank, as the division would give infinity.
    const std::string ratio = std::isnan(f.floor) || f.floor == 0 ? "" : Format(f.value / f.floor);
    std::fprintf(out, "%-30s %-24s %-38s %12s %12s %8s\n", f.workload.c_str(), f.size.c_str(), f.name.c_str(),
                 value.c_str(), floorText.c_str(), ratio.c_str());
  }
  if (!report.checks.empty()) std::fprintf(out, "\nchecks\n");
  for (const auto& c : report.checks) {
    std::fprintf(out, "  %-4s %s (%s)\n", c.ok ? "ok" : "FAIL", c.what.c_str(), c.detail.c_str());
  }
  if (!report.targets.empty()) std::fprintf(out, "\ntargets\n");
  for (const auto& t : report.targets) {
    std::fprintf(out, "  %-6s %s: %s\n", t.holds ? "holds" : "misses", t.what.c_str(), t.measured.c_str());
  }
  std::fflush(out);
}

// Escapes the quote, the backslash and control characters, which JSON does not allow as they are.
// Bytes from 0x80 on pass unchanged, so UTF-8 text stays intact.
std::string JsonText(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// JSON has no NaN or infinity, so a missing value becomes null. Six significant digits are kept,
// and a large number may be written with an exponent, which JSON permits.
std::string JsonNumber(double value) {
  if (std::isnan(value) || std::isinf(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

void PrintJson(std::FILE* out, const Settings& settings, const Report& report) {
  std::fprintf(out, "{\n  \"date\": %s,\n  \"machine\": %s,\n  \"cores\": %u,\n  \"memory_gib\": %s,\n",
               JsonText(Today()).c_str(), JsonText(Machine()).c_str(), std::thread::hardware_concurrency(),
               JsonNumber(MemoryGiB()).c_str());
  std::fprintf(out, "  \"smoke\": %s,\n  \"client_threads\": %d,\n  \"figures\": [\n",
               settings.smoke ? "true" : "false", settings.threads);
  // The comma is chosen by position, because JSON permits none after the last element; the two
  // lists below do the same.
  for (size_t i = 0; i < report.figures.size(); ++i) {
    const Figure& f = report.figures[i];
    std::fprintf(out,
                 "    {\"workload\": %s, \"size\": %s, \"figure\": %s, \"value\": %s, \"unit\": %s, "
                 "\"floor\": %s, \"ratio\": %s}%s\n",
                 JsonText(f.workload).c_str(), JsonText(f.size).c_str(), JsonText(f.name).c_str(),
                 JsonNumber(f.value).c_str(), JsonText(f.unit).c_str(), JsonNumber(f.floor).c_str(),
                 JsonNumber(std::isnan(f.floor) || f.floor == 0 ? NAN : f.value / f.floor).c_str(),
                 i + 1 < report.figures.size() ? "," : "");
  }
  std::fprintf(out, "  ],\n  \"checks\": [\n");
  for (size_t i = 0; i < report.checks.size(); ++i) {
    const Check& c = report.checks[i];
    std::fprintf(out, "    {\"check\": %s, \"ok\": %s, \"detail\": %s}%s\n", JsonText(c.what).c_str(),
                 c.ok ? "true" : "false", JsonText(c.detail).c_str(),
                 i + 1 < report.checks.size() ? "," : "");
  }
  std::fprintf(out, "  ],\n  \"targets\": [\n");
  for (size_t i = 0; i < report.targets.size(); ++i) {
    const Target& t = report.targets[i];
    std::fprintf(out, "    {\"target\": %s, \"measured\": %s, \"holds\": %s}%s\n", JsonText(t.what).c_str(),
                 JsonText(t.measured).c_str(), t.holds ? "true" : "false",
                 i + 1 < report.targets.size() ? "," : "");
  }
  std::fprintf(out, "  ]\n}\n");
}

int Run(const Settings& settings) {
  if (access(settings.server.c_str(), X_OK) != 0)
    Fail("no server binary at " + settings.server + " (see --server)");
  // Writing to a connection the other side has closed would otherwise end the whole benchmark.
  // Ignored, it becomes an error of the call that can be counted.
  signal(SIGPIPE, SIG_IGN);
  // The workloads run one after the other and close their sockets, so the largest decides and not
  // the sum. Floor sizes count twice, because both ends of a pair are in this process, and a game
  // takes three. With the defaults this gives 10,005.
  int most = settings.capacityUsers + settings.newLogins;
  most = std::max(most, settings.burstClients);
  for (int n : settings.fanoutUsers) most = std::max(most, 2 * n);
  most = std::max(most, 2 * settings.chatUsers);
  for (int n : settings.pasteUsers) most = std::max(most, 2 * n);
  most = std::max(most, settings.stalledUsers);
  for (int g : settings.games) most = std::max(most, 3 * g);
  most = std::max(most, 2 * settings.webUsers);
  RaiseDescriptorLimit(static_cast<rlim_t>(most) + 256);
  // The margin asked for above is larger than the one demanded here, so a limit slightly short of
  // the wish is still accepted: at 10,005 users 10,261 are requested and 10,069 suffice.
  if (DescriptorLimit() < static_cast<rlim_t>(most) + 64) {
    Fail("the descriptor limit is " + std::to_string(DescriptorLimit()) + "; these sizes need about " +
         std::to_string(most + 64));
  }
  Report report;
  if (settings.Runs("capacity")) Capacity(settings, report);
  if (settings.Runs("burst")) Burst(settings, report);
  // Entered for either name; inside, Fanout asks again and runs the halves that were chosen.
  // Chatters and Paste below work the same way.
  if (settings.Runs("fanout") || settings.Runs("floor")) {
    for (int users : settings.fanoutUsers) Fanout(settings, users, report);
  }
  if (settings.Runs("chatters") || settings.Runs("floor")) Chatters(settings, report);
  if (settings.Runs("paste") || settings.Runs("floor")) {
    for (int users : settings.pasteUsers) Paste(settings, users, report);
  }
  if (settings.Runs("stalled")) {
    for (int stalled : settings.stalled) Stalled(settings, stalled, report);
  }
  if (settings.Runs("games")) {
    for (int games : settings.games) Games(settings, games, report);
  }
  if (settings.Runs("web")) Web(settings, report);
  // Needs the figures of all workloads and has to come before JudgeTargets, which reads the floors
  // filled in here.
  JoinFloors(report);
  JudgeTargets(settings, report);
  // With --json the table moves to standard error, so that standard output can be piped into a
  // parser.
  PrintTable(settings.json ? stderr : stdout, settings, report);
  if (settings.json) PrintJson(stdout, settings, report);
  const bool allChecked =
      std::all_of(report.checks.begin(), report.checks.end(), [](const Check& c) { return c.ok; });
  if (SendFailures > 0) Progress("%ld sends failed", SendFailures.load());
  // Missed targets do not change the status, only failed checks do: a slow machine is no error, a
  // lost line is.
  return allChecked ? 0 : 1;
}

}  // namespace

// The exit status is 0 when all checks passed or the usage was asked for, 1 when a check failed
// and 2 when the run could not be carried out, so a script can tell a bad result from no result.
int main(int argc, char** argv) {
  try {
    const auto settings = ParseSettings(argc, argv);
    if (!settings) return 0;
    return Run(*settings);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "clubhouse_bench: %s\n", failure.what());
    return 2;
  }
}
