// A chaos soak of the server binary: it starts `clubhouse --port P`, runs a bounded number of
// clients for a bounded time, each a random mix of what real users and broken clients do, and
// then checks that nobody could crash the server, corrupt what others see, lock others out or
// make it leak:
//   - the process is alive, and a fresh pair of users plays a game through;
//   - every chat line that a well-behaved client received is whole and was sent by a real user,
//     and no client got the same line twice;
//   - every board that a player or watcher saw is the board of that game after its moves;
//   - a join of a game whose creator went more than a second before finds none;
//   - no line that a well-behaved client received holds a control character but tab or a byte
//     255 that is not doubled, and the log holds no control character: attackers chat escape
//     sequences and telnet commands as data, and name games with them;
//   - a login trickled out (telnet commands, a byte at a time, a subnegotiation that never
//     ends) is closed 30 s after its prompt (40 s are allowed, for a sanitizer's server);
//   - a fresh client logs in within 10 s throughout, whatever the attackers do;
//   - once every soak client has gone, no game waits and the server holds no descriptor more than
//     before the soak (no waiting game of a gone creator, no watcher of a gone client);
//   - the server stops cleanly, and its standard error holds no sanitizer report.
// Then a server of its own, with the default limit per address, is tried against that limit: one
// address gets 32 connections and the next are closed at once, while another address is served.
// It prints its figures. Loopback only; it stops by itself.
//
//   clubhouse_soak --server build/clubhouse [--clients 300] [--seconds 60] [--seed N] [--logs PREFIX]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "harness/Client.h"
#include "harness/Network.h"
#include "harness/ServerProcess.h"
#include "harness/Texts.h"

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Settings, figures and faults

struct Settings {
  std::string server;
  int clients = 300;
  int seconds = 60;
  uint32_t seed = 20240601;
  std::string logs = "soak-server";  // the server's output goes to PREFIX.out and PREFIX.err
};

struct Figures {
  std::atomic<long> sessions{0};
  std::atomic<long> connections{0};
  std::atomic<long> linesSent{0};
  std::atomic<long> linesReceived{0};
  std::atomic<long> chatSent{0};
  std::atomic<long> chatChecked{0};
  std::atomic<long> gamesCreated{0};
  std::atomic<long> gamesJoined{0};
  std::atomic<long> watches{0};
  std::atomic<long> joinsOfWithdrawn{0};
  std::atomic<long> freshLogins{0};
  std::atomic<long> moves{0};
  std::atomic<long> drawingsChecked{0};
  std::atomic<long> faultsInjected{0};
};

Figures figures;
std::mutex faultLock;
std::vector<std::string> faults;  // guarded by faultLock
std::atomic<long> faultCount{0};

std::map<std::string, long> faultKinds;  // guarded by faultLock: how often each kind came

// A fault's kind is its text up to the first quote or parenthesis, numbers left out.
std::string KindOf(const std::string& text) {
  std::string kind;
  for (const char c : text.substr(0, text.find_first_of("\"("))) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      kind += c;
    } else if (kind.empty() || kind.back() != '#') {
      kind += '#';
    }
  }
  return kind;
}

void Fault(const std::string& text) {
  ++faultCount;
  std::lock_guard lock(faultLock);
  ++faultKinds[KindOf(text)];
  if (faults.size() < 40) faults.push_back(text);
}

// The longest that a well-behaved client waited for an answer the server owed it.
std::atomic<long> longestAnswerMs{0};

void NoteAnswerTime(TimePoint asked) {
  const long took =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count());
  long longest = longestAnswerMs;
  while (took > longest && !longestAnswerMs.compare_exchange_weak(longest, took)) {
  }
}

std::string Printable(std::string_view bytes) { return harness::Printable(bytes, 160); }

// The chaos runs until chaosEnd; after it clients finish what they do, and at hardStop every
// client gives up whatever it still waits for.
TimePoint chaosEnd;
TimePoint hardStop;

bool ChaosOver() { return Clock::now() >= chaosEnd; }

TimePoint Within(std::chrono::milliseconds limit) { return std::min(Clock::now() + limit, hardStop); }

// ---------------------------------------------------------------------------------------------
// Texts of the server

const std::string kLoginPrompt = "Enter your login name (only \"tulip\" works): ";
const std::string kWelcome = "Welcome to the club.\r\n";
const std::string kHelpEnd = "Type 'watch name' to watch a game in progress\r\n";
const std::string kLobbyPrompt = "% ";
const std::string kRefused = "Sorry, members only\r\n";
const std::string kGoodBye = "Good bye\r\n";
const std::string kCreateSyntax = "Syntax error. 'create chess|checkers name' \r\n";
const std::string kNameTooLong = "Game names have at most 29 characters\r\n";
const std::string kWaitForJoin = "You must now wait till someone joins your game\r\n";
const std::string kNoGame = "No game found\r\n";
const std::string kWatching = "You will see the board when the next person moves\r\n";
const std::string kMovePrompt = "What is your move? (?=help) ";
const std::string kMoveHelp =
    "Enter the column & row of the piece you are moving from & to\r\n"
    "in the format FFTT. (ie: moving whites queen pawn ahead one from \r\n"
    "column 3, row 6 to column 3, row 5 would be entered 3635.)\r\n\r\n";
const std::string kSyntaxError = "Syntax error\r\n";
const std::string kNotValid = "not a valid move\r\n";
const std::string kAborting = "Aborting game\r\n";
const std::string kWhiteAborted = "White aborted game\r\n";
const std::string kBlackAborted = "Black aborted game\r\n";

// ---------------------------------------------------------------------------------------------
// Chat tokens: a well-behaved client's chat line is one token, "[[C<sender>.<serial>.<filler>]]",
// kept here before it is sent. No other client ever sends '[' , so a received line that holds
// "[[" must end in a whole token that some client sent.

std::mutex tokenLock;
std::unordered_set<std::string> tokens;  // guarded by tokenLock
std::atomic<long> nextTokenSerial{0};

std::string NewToken(const std::string& sender, std::mt19937& random) {
  static const char kFiller[] = "0123456789ABCDEF";
  std::string token = "[[C" + sender + "." + std::to_string(nextTokenSerial++) + ".";
  const int length = static_cast<int>(random() % 40);
  for (int i = 0; i < length; ++i) token += kFiller[random() % 16];
  token += "]]";
  std::lock_guard lock(tokenLock);
  tokens.insert(token);
  return token;
}

bool IsSentToken(const std::string& token) {
  std::lock_guard lock(tokenLock);
  return tokens.count(token) != 0;
}

// ---------------------------------------------------------------------------------------------
// Boards: the position of a game after its moves, and its drawing as the players must see it.

enum class Kind { kChess, kCheckers };
using Pieces = std::array<int, 64>;
using Drawing = std::vector<std::string>;

const std::string kChessColumns = "  0 1 2 3 4 5 6 7";
const std::string kCheckersColumns = "    0   1   2   3   4   5   6   7";
const std::string kCheckersRule = "   --- --- --- --- --- --- --- ---";

Pieces StartingPosition(Kind kind) {
  Pieces pieces{};
  for (int row = 0; row < 8; ++row) {
    for (int column = 0; column < 8; ++column) {
      int& piece = pieces[static_cast<size_t>(8 * row + column)];
      if (kind == Kind::kChess) {
        static const int back[8] = {4, 2, 3, 5, 6, 3, 2, 4};
        piece = row == 0 ? back[column] + 6 : row == 1 ? 7 : row == 6 ? 1 : row == 7 ? back[column] : 0;
      } else {
        piece = (row + column) % 2 == 0 ? 1 : row < 3 ? 4 : row < 5 ? 2 : 3;
      }
    }
  }
  return pieces;
}

Drawing Draw(Kind kind, const Pieces& pieces) {
  Drawing lines;
  if (kind == Kind::kChess) {
    static const char letters[] = ".pnbrqkPNBRQK";
    for (int row = 0; row < 8; ++row) {
      std::string line = std::to_string(row) + " ";
      for (int column = 0; column < 8; ++column) {
        line += letters[pieces[static_cast<size_t>(8 * row + column)]];
        line += ' ';
      }
      lines.push_back(line);
    }
    lines.push_back(kChessColumns);
    return lines;
  }
  static const char letters[] = "   Wb";
  lines.push_back(kCheckersColumns);
  for (int row = 0; row < 8; ++row) {
    lines.push_back(kCheckersRule);
    std::string line = std::to_string(row) + " |";
    for (int column = 0; column < 8; ++column) {
      line += ' ';
      line += letters[pieces[static_cast<size_t>(8 * row + column)]];
      line += " |";
    }
    lines.push_back(line + " " + std::to_string(row));
  }
  lines.push_back(kCheckersRule);
  lines.push_back(kCheckersColumns);
  return lines;
}

// Picks board drawings out of the lines a client receives; chat lines between them are skipped.
class DrawingScanner {
 public:
  void Feed(const std::string& line) {
    if (line == kCheckersColumns) {
      if (kind_ == 2 && lines_.size() == 18) {
        lines_.push_back(line);
        done_.push_back(std::move(lines_));
        Reset();
      } else {
        Reset();
        kind_ = 2;
        lines_.push_back(line);
      }
    } else if (line == kChessColumns) {
      if (kind_ == 1 && lines_.size() == 8) {
        lines_.push_back(line);
        done_.push_back(std::move(lines_));
      }
      Reset();
    } else if (line.size() == 18 && line[0] >= '0' && line[0] <= '7' && line[1] == ' ' && line[17] == ' ') {
      if (line[0] == '0') {
        Reset();
        kind_ = 1;
      }
      if (kind_ == 1 && lines_.size() == static_cast<size_t>(line[0] - '0')) {
        lines_.push_back(line);
      } else {
        Reset();
      }
    } else if (kind_ == 2 && (line == kCheckersRule || (line.size() == 37 && line[2] == '|'))) {
      lines_.push_back(line);
      if (lines_.size() > 18) Reset();
    }
  }
  std::deque<Drawing> Take() { return std::exchange(done_, {}); }

 private:
  void Reset() {
    kind_ = 0;
    lines_.clear();
  }
  int kind_ = 0;  // 1 chess, 2 checkers
  Drawing lines_;
  std::deque<Drawing> done_;
};

// The moves of one game, in the order they were made; players add theirs before sending them.
class GameRecord {
 public:
  GameRecord(std::string name, Kind kind) : name_(std::move(name)), kind_(kind) {}
  const std::string& name() const { return name_; }
  Kind kind() const { return kind_; }

  // Called by the creator just before it goes, so that a joiner that sees the game withdrawn
  // knows the creator had gone.
  void CreatorLeaves() {
    std::lock_guard lock(lock_);
    creatorLeft_ = Clock::now();
  }
  // How long ago the creator went; nothing while it is there.
  std::optional<std::chrono::milliseconds> CreatorGoneFor() {
    std::lock_guard lock(lock_);
    if (!creatorLeft_) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *creatorLeft_);
  }

  void AddMove(const std::string& move) {
    std::lock_guard lock(lock_);
    moves_.push_back(move);
  }
  size_t MoveCount() {
    std::lock_guard lock(lock_);
    return moves_.size();
  }
  Drawing DrawingAfter(size_t count) {
    std::lock_guard lock(lock_);
    Pieces pieces = StartingPosition(kind_);
    for (size_t i = 0; i < count && i < moves_.size(); ++i) {
      const std::string& move = moves_[i];
      const auto from = static_cast<size_t>(8 * (move[1] - '0') + (move[0] - '0'));
      const auto to = static_cast<size_t>(8 * (move[3] - '0') + (move[2] - '0'));
      pieces[to] = pieces[from];
      pieces[from] = 0;
    }
    return Draw(kind_, pieces);
  }

 private:
  std::string name_;
  Kind kind_;
  std::mutex lock_;
  std::vector<std::string> moves_;        // guarded by lock_
  std::optional<TimePoint> creatorLeft_;  // guarded by lock_
};

// Games waiting for a second player and games being played, as their soak clients know them.
class Games {
 public:
  void AddPending(std::shared_ptr<GameRecord> game) {
    std::lock_guard lock(lock_);
    pending_.push_back(std::move(game));
  }
  std::shared_ptr<GameRecord> TakePending(std::mt19937& random) { return Take(pending_, random, true); }
  void DropPending(const std::shared_ptr<GameRecord>& game) { Drop(pending_, game); }
  void AddActive(std::shared_ptr<GameRecord> game) {
    std::lock_guard lock(lock_);
    active_.push_back(std::move(game));
    if (active_.size() > 64) active_.erase(active_.begin());
  }
  std::shared_ptr<GameRecord> PickActive(std::mt19937& random) { return Take(active_, random, false); }
  void DropActive(const std::shared_ptr<GameRecord>& game) { Drop(active_, game); }

 private:
  using List = std::vector<std::shared_ptr<GameRecord>>;
  std::shared_ptr<GameRecord> Take(List& list, std::mt19937& random, bool remove) {
    std::lock_guard lock(lock_);
    if (list.empty()) return nullptr;
    const size_t at = random() % list.size();
    auto game = list[at];
    if (remove) list.erase(list.begin() + static_cast<long>(at));
    return game;
  }
  void Drop(List& list, const std::shared_ptr<GameRecord>& game) {
    std::lock_guard lock(lock_);
    list.erase(std::remove(list.begin(), list.end(), game), list.end());
  }
  std::mutex lock_;
  List pending_;  // guarded by lock_
  List active_;   // guarded by lock_
};

Games games;

// Whether a terminal shows `line` without acting on it: no control character but tab, and every
// byte 255 doubled, as telnet sends a data byte 255.
bool IsTerminalSafe(std::string_view line) {
  size_t commandBytes = 0;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0xFF) {
      ++commandBytes;
      continue;
    }
    if (commandBytes % 2 != 0 || (byte < 32 && byte != '\t') || byte == 127) return false;
    commandBytes = 0;
  }
  return commandBytes % 2 == 0;
}

// ---------------------------------------------------------------------------------------------
// One TCP connection of a soak client.

int serverPort = 0;

class Link : private harness::Client {
 public:
  // Connects; `sender` is the tag in this session's chat tokens, chat is checked when `checkChat`.
  // `receiveBuffer` > 0 shrinks the client's receive buffer, so that a client that stops reading
  // stops the server's sends sooner.
  Link(std::string sender, bool checkChat, int receiveBuffer = 0)
      : harness::Client(harness::ConnectTo(serverPort, {.receiveBuffer = receiveBuffer, .noDelay = true})),
        sender_(std::move(sender)),
        checkChat_(checkChat) {
    if (connected()) ++figures.connections;
  }

  bool connected() const { return fd() >= 0; }
  using harness::Client::Close;
  using harness::Client::closed;
  using harness::Client::LocalPort;
  // Vanishes with a reset instead of an orderly close.
  void Abort() { Reset(); }

  // Sends every byte, waiting for room until `until`; false when the server is gone or the bytes
  // did not fit in time.
  bool Send(std::string_view bytes, TimePoint until) {
    return harness::Client::Send(bytes, harness::TimeLeft(until));
  }

  bool SendLine(std::string_view text, TimePoint until) {
    ++figures.linesSent;
    return harness::Client::SendLine(text, harness::TimeLeft(until));
  }

  // Reads for `milliseconds`, whatever comes.
  void Listen(std::chrono::milliseconds milliseconds) {
    const TimePoint until = Within(milliseconds);
    while (!closed() && Clock::now() < until) Receive(std::max(1ms, harness::TimeLeft(until)));
  }

  // Waits for the earliest of `texts` and moves past it; its index, or -1 when none came before
  // `until` or the server closed the connection.
  int WaitFor(std::initializer_list<std::string_view> texts, TimePoint until) {
    return ReadUntilFirstOf(texts, harness::TimeLeft(until));
  }
  bool WaitFor(std::string_view text, TimePoint until) { return WaitFor({text}, until) == 0; }

  // True once the server has closed the connection (waits until `until`).
  bool WaitForClose(TimePoint until) { return harness::Client::WaitForClose(harness::TimeLeft(until)); }

  // What was received and not read yet, for fault reports.
  std::string Unread() const { return Printable(unread()); }

  std::deque<Drawing> TakeDrawings() { return drawings_.Take(); }

 private:
  // Checks the chat lines and collects the drawings among the lines that the bytes complete.
  void Received(std::string_view bytes) override {
    partialLine_.append(bytes);
    size_t start = 0;
    for (size_t end; (end = partialLine_.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = partialLine_.substr(start, end - start);
      ++figures.linesReceived;
      if (checkChat_) {
        CheckChat(line);
        if (!IsTerminalSafe(line)) Fault("a line that would work a terminal: \"" + Printable(line) + "\"");
      }
      drawings_.Feed(line);
    }
    partialLine_.erase(0, start);
  }

  void CheckChat(const std::string& line) {
    const size_t start = line.rfind("[[");
    if (start == std::string::npos) return;
    const std::string token = line.substr(start);
    const std::string own = "[[C" + sender_ + ".";
    if (!IsSentToken(token)) {
      // A fragment of this client's own echo, split by a chat line that came in between.
      if (token.rfind(own, 0) == 0) return;
      Fault("a chat line that is not whole or that nobody sent: \"" + Printable(line) + "\"");
      return;
    }
    if (token.rfind(own, 0) == 0) return;  // the echo of this client's own chat line
    if (!seen_.insert(token).second) Fault("a chat line received twice: " + token);
    ++figures.chatChecked;
  }

  std::string partialLine_;  // received after the last line end
  std::string sender_;
  bool checkChat_;
  std::unordered_set<std::string> seen_;
  DrawingScanner drawings_;
};

// ---------------------------------------------------------------------------------------------
// The behaviours

using Random = std::mt19937;

int Uniform(Random& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}
bool Chance(Random& random, int percent) { return Uniform(random, 1, 100) <= percent; }

std::chrono::milliseconds Pause(Random& random, int low, int high) {
  return std::chrono::milliseconds(Uniform(random, low, high));
}

// Bytes that no well-behaved client's check can mistake for anything: never '[', ']' or '%',
// never a line feed (callers add line ends), now and then a telnet command sequence.
std::string Garbage(Random& random, size_t length) {
  static const std::string kSequences[] = {
      "\xff\xfb\x1f", "\xff\xfd\x01", "\xff\xff",          "\xff\xfa\x18\x01\xff\xf0",
      "\xff\xf1",     "\r",           std::string(1, '\0')};
  std::string out;
  while (out.size() < length) {
    if (Chance(random, 5)) {
      out += kSequences[random() % std::size(kSequences)];
      continue;
    }
    char c = static_cast<char>(Uniform(random, 1, 254));
    if (c == '[' || c == ']' || c == '%' || c == '\n') c = 'g';
    out += c;
  }
  return out;
}

std::string RandomMove(Random& random) {
  std::string move(4, '0');
  for (char& c : move) c = static_cast<char>('0' + Uniform(random, 0, 7));
  return move;
}

class Session {
 public:
  Session(int client, int number, Random& random)
      : random_(random), tag_(std::to_string(client) + "x" + std::to_string(number)) {}

  // A user who does what users do, and checks what the server answers.
  void WellBehaved() {
    Link link(tag_, true);
    if (!link.connected()) return Fault("connect failed");
    if (!LogIn(link, true)) return;
    const int chats = Uniform(random_, 0, 4);
    for (int i = 0; i < chats && !ChaosOver(); ++i) {
      if (!Chat(link)) return;
      link.Listen(Pause(random_, 20, 400));
    }
    if (Chance(random_, 15) && !MistakenCommand(link)) return;
    const int choice = Uniform(random_, 1, 100);
    if (ChaosOver() || choice <= 15) {
      Quit(link);
    } else if (choice <= 40) {
      CreateAndPlay(link);
    } else if (choice <= 70) {
      JoinAndPlay(link);
    } else if (choice <= 85) {
      WatchAWhile(link);
    } else {
      link.Close();  // vanishes from the lobby
    }
  }

  // A client that does one of the things broken or hostile clients do.
  void Chaotic() {
    ++figures.faultsInjected;
    const int choice = Uniform(random_, 1, 17);
    Link link(tag_, false, choice == 5 || choice == 6 ? 4096 : 0);
    if (!link.connected()) return Fault("connect failed");
    switch (choice) {
      case 1:
        return WrongLogIn(link);
      case 2:
        return VanishMidLine(link);
      case 3:
        return GarbageLines(link);
      case 4:
        return OverlongLine(link);
      case 5:
        return StopReading(link);
      case 6:
        return FloodWithoutReading(link);
      case 7:
        return VanishMidSend(link);
      case 8:
        return CreateAndVanish(link);
      case 9:
        return JoinAndVanish(link);
      case 10:
        return WatchAndStopReading(link);
      case 11:
        return SilentAtLogin(link);
      case 12:
        return WatchAndVanishRepeatedly();
      case 13:
        return CreateAndVanishRepeatedly();
      case 14:
        return TrickledLogIn(link);
      case 15:
        return TerminalAttack(link);
      case 16:
        return ManyConnections();
      default:
        return ReconnectStorm();
    }
  }

 private:
  void Expect(Link& link, const std::string& text, const char* when) { ExpectAll(link, {text}, when); }

  // Waits for each text in turn; a text that does not come within 30 s is a fault.
  bool ExpectAll(Link& link, std::initializer_list<std::string> texts, const char* when) {
    const TimePoint asked = Clock::now();
    for (const std::string& text : texts) {
      if (!link.WaitFor(text, Within(30s))) {
        if (Clock::now() < hardStop) {
          Fault(std::string(when) + ": no \"" + Printable(text) + "\"; got \"" + link.Unread() + "\"");
        }
        return false;
      }
    }
    NoteAnswerTime(asked);
    return true;
  }

  bool LogIn(Link& link, bool checked) {
    const TimePoint start = Clock::now();
    if (!link.WaitFor(kLoginPrompt, Within(30s))) {
      if (checked && Clock::now() < hardStop) {
        Fault(std::string(link.closed() ? "closed before the login prompt" : "no login prompt within 30 s") +
              " (client port " + std::to_string(link.LocalPort()) + "); got \"" + link.Unread() + "\"");
      }
      return false;
    }
    NoteAnswerTime(start);
    static const char* const kNames[] = {"tulip", "TULIP", "Tulip", "tuLIP"};
    // Some clients negotiate telnet options before they type.
    const std::string negotiation = Chance(random_, 20) ? "\xff\xfb\x1f\xff\xfb\x18\xff\xfd\x03" : "";
    if (!link.Send(negotiation + kNames[random_() % 4] + "\r\n", Within(10s))) return false;
    ++figures.linesSent;
    return !checked || ExpectAll(link, {kWelcome, kHelpEnd, kLobbyPrompt}, "login");
  }

  bool Chat(Link& link) {
    const std::string token = NewToken(tag_, random_);
    if (!link.SendLine(token, Within(10s))) return false;
    ++figures.chatSent;
    return ExpectAll(link, {token + "\r\n", kLobbyPrompt}, "chat");
  }

  bool MistakenCommand(Link& link) {
    switch (Uniform(random_, 1, 5)) {
      case 1:
        link.SendLine("create chess", Within(10s));
        return ExpectAll(link, {kCreateSyntax, kLobbyPrompt}, "create without a name");
      case 2:
        link.SendLine("create dragons g" + tag_, Within(10s));
        return ExpectAll(link, {kCreateSyntax, kLobbyPrompt}, "create of an unknown kind");
      case 3:
        link.SendLine("create checkers g" + std::string(40, 'n'), Within(10s));
        return ExpectAll(link, {kNameTooLong, kLobbyPrompt}, "create with a long name");
      case 4:
        link.SendLine("join nosuch" + tag_, Within(10s));
        return ExpectAll(link, {kNoGame, kLobbyPrompt}, "join of no game");
      default:
        link.SendLine("watch nosuch" + tag_, Within(10s));
        return ExpectAll(link, {kNoGame, kLobbyPrompt}, "watch of no game");
    }
  }

  void Quit(Link& link) {
    static const char* const kQuits[] = {"quit", "I quit", "quitting now"};
    link.SendLine(kQuits[random_() % 3], Within(10s));
    Expect(link, kGoodBye, "quit");
    if (!link.WaitForClose(Within(10s)) && Clock::now() < hardStop)
      Fault("quit did not close the connection");
  }

  // Checks the drawings this player received: the i-th shows the game after its first i moves.
  void CheckPlayerDrawings(Link& link, GameRecord& game, size_t& drawings) {
    for (const Drawing& drawing : link.TakeDrawings()) {
      if (drawings > game.MoveCount()) {
        Fault("game " + game.name() + ": a drawing without a move");
      } else if (drawing != game.DrawingAfter(drawings)) {
        Fault("game " + game.name() + ": drawing " + std::to_string(drawings) +
              " is not the board after its moves");
      }
      ++drawings;
      ++figures.drawingsChecked;
    }
  }

  // The game is named g<tag><suffix>: a session that creates several gives each its own suffix.
  std::shared_ptr<GameRecord> Create(Link& link, bool checked, const std::string& suffix = "") {
    const Kind kind = Chance(random_, 50) ? Kind::kChess : Kind::kCheckers;
    const std::string name = "g" + tag_ + suffix;
    const std::string kindWord = kind == Kind::kChess ? (Chance(random_, 50) ? "chess" : "CHESS")
                                                      : (Chance(random_, 50) ? "checkers" : "Checkers");
    if (!link.SendLine("create " + kindWord + " " + name, Within(10s))) return nullptr;
    const std::string created =
        kind == Kind::kChess ? "Created new chess game\r\n" : "Created new checkers game\r\n";
    // Only a game that the server confirmed is known to wait for a second player.
    if (checked ? !ExpectAll(link, {created, kWaitForJoin}, "create")
                : !link.WaitFor(kWaitForJoin, Within(10s))) {
      return nullptr;
    }
    ++figures.gamesCreated;
    auto game = std::make_shared<GameRecord>(name, kind);
    games.AddPending(game);
    return game;
  }

  void CreateAndPlay(Link& link) {
    auto game = Create(link, true);
    if (!game) return;
    // Waits for a second player; without one the creator gives up and goes, which withdraws the
    // game. Half of those stay on the soak's list, for joiners to find withdrawn.
    if (link.WaitFor(kMovePrompt, Within(Pause(random_, 3000, 15000)))) {
      PlayTurns(link, *game, true, true);
      games.DropActive(game);
    } else {
      game->CreatorLeaves();
      if (Chance(random_, 50)) games.DropPending(game);
    }
  }

  // Plays until somebody quits or the game ends without a word (the other player has gone);
  // `prompted` when the first prompt has been read already.
  void PlayTurns(Link& link, GameRecord& game, bool white, bool prompted);

  void JoinAndPlay(Link& link) {
    auto game = games.TakePending(random_);
    if (!game) return Quit(link);
    const auto goneBefore = game->CreatorGoneFor();
    link.SendLine("join " + game->name(), Within(10s));
    // The game starts with its board. The game of a creator who has gone is withdrawn, so the
    // join finds none; only in a race with the hang-up does it get a game that ends at once.
    const int which = link.WaitFor({"It's whites move.\r\n", kNoGame}, Within(8s));
    if (which == 1) {
      if (!game->CreatorGoneFor()) Fault("join of a waiting game " + game->name() + ": \"No game found\"");
      ++figures.joinsOfWithdrawn;
    } else if (goneBefore && *goneBefore > 1s && Clock::now() < hardStop) {
      Fault("join of " + game->name() + " found the game of a creator gone " +
            std::to_string(goneBefore->count()) + " ms before");
    }
    if (which != 0) return;
    ++figures.gamesJoined;
    games.AddActive(game);
    PlayTurns(link, *game, false, false);
    games.DropActive(game);
  }

  void WatchAWhile(Link& link) {
    auto game = games.PickActive(random_);
    if (!game) return Quit(link);
    link.SendLine("watch " + game->name(), Within(10s));
    const int which = link.WaitFor({kWatching, kNoGame}, Within(30s));
    if (which < 0) {
      if (Clock::now() < hardStop) Fault("watch: no answer; got \"" + link.Unread() + "\"");
      return;
    }
    if (which == 1) return Quit(link);
    ++figures.watches;
    // A watcher sees the boards from the next move on, each the game after some later number of moves.
    size_t seen = 0;
    const TimePoint until = Within(Pause(random_, 2000, 10000));
    while (Clock::now() < until && !link.closed()) {
      link.Listen(200ms);
      for (const Drawing& drawing : link.TakeDrawings()) {
        const size_t moves = game->MoveCount();
        bool found = false;
        for (size_t i = seen; i <= moves && !found; ++i) {
          if (drawing == game->DrawingAfter(i)) {
            seen = i;
            found = true;
          }
        }
        if (!found) Fault("watcher of " + game->name() + ": a drawing that is no board of the game");
        ++figures.drawingsChecked;
      }
    }
    link.Close();  // nothing reads a watcher's connection: it goes by closing
  }

  // Chaotic behaviours ---------------------------------------------------------------------------

  void WrongLogIn(Link& link) {
    static const char* const kWrong[] = {"tulipx", " tulip", "tulip ", "", "rose", "t\x08ulip"};
    if (!link.WaitFor(kLoginPrompt, Within(30s))) return;
    link.SendLine(kWrong[random_() % std::size(kWrong)], Within(10s));
    if (!link.WaitFor(kRefused, Within(30s)) && Clock::now() < hardStop) {
      Fault("a wrong login was not refused; got \"" + link.Unread() + "\"");
    }
    if (!link.WaitForClose(Within(10s)) && Clock::now() < hardStop)
      Fault("a refused client was not disconnected");
  }

  void VanishMidLine(Link& link) {
    if (Chance(random_, 50)) {
      link.Send("tul", Within(5s));
    } else {
      LogIn(link, false);
      link.Send("half a line of chat", Within(5s));
    }
    link.Listen(Pause(random_, 0, 300));
    Vanish(link);
  }

  void GarbageLines(Link& link) {
    if (!LogIn(link, false)) return;
    for (int i = Uniform(random_, 1, 8); i > 0 && !ChaosOver(); --i) {
      std::string line = Garbage(random_, static_cast<size_t>(Uniform(random_, 0, 200)));
      // Keywords would make commands of it; garbage stays chat.
      for (const char* keyword : {"create", "join", "watch", "quit"}) {
        for (size_t at; (at = line.find(keyword)) != std::string::npos;) line[at] = 'X';
      }
      if (!link.Send(line + "\r\n", Within(10s))) return;
      ++figures.linesSent;
      link.Listen(Pause(random_, 10, 200));
    }
    if (Chance(random_, 50)) return Quit(link);
    link.Close();
  }

  void OverlongLine(Link& link) {
    if (!LogIn(link, true)) return;
    if (Chance(random_, 50)) {
      // The longest line the input buffer holds, 1022 characters and CR LF: it is cut, and the
      // client stays. (No telnet sequences here, so every byte counts.)
      std::string line(1022, 'y');
      for (char& c : line) c = static_cast<char>(Uniform(random_, 'a', 'z'));
      for (const char* keyword : {"create", "join", "watch", "quit"}) {
        for (size_t at; (at = line.find(keyword)) != std::string::npos;) line[at] = 'X';
      }
      link.Send(line + "\r\n", Within(10s));
      ++figures.linesSent;
      Expect(link, kLobbyPrompt, "a line of 1022 characters");
      return Quit(link);
    }
    // More than the input buffer holds, with no line end (and no telnet command, which would not
    // count): the server drops the connection.
    std::string bytes(static_cast<size_t>(Uniform(random_, 1100, 3000)), 'z');
    for (char& c : bytes) {
      c = static_cast<char>(Uniform(random_, 1, 254));
      if (c == '\n') c = 'n';
    }
    link.Send(bytes, Within(10s));
    if (!link.WaitForClose(Within(20s)) && Clock::now() < hardStop) {
      Fault("a client that sent more than a line can hold without a line end was not disconnected");
    }
  }

  void StopReading(Link& link) {
    if (!LogIn(link, false)) return;
    // Chats a little, then reads nothing for a while: its lines must still reach the others.
    for (int i = Uniform(random_, 0, 3); i > 0; --i) {
      if (!link.SendLine(NewToken(tag_, random_), Within(5s))) break;
      ++figures.chatSent;
    }
    std::this_thread::sleep_until(Within(Pause(random_, 2000, 15000)));
    link.Close();
  }

  void FloodWithoutReading(Link& link) {
    if (!LogIn(link, false)) return;
    // Sends line after line and reads none of the echo, until the server stops taking them.
    const std::string line = Garbage(random_, 1000) + "\r\n";
    for (int i = 0; i < 4096 && link.Send(line, Within(1s)); ++i) ++figures.linesSent;
    std::this_thread::sleep_until(Within(Pause(random_, 2000, 14000)));
    link.Close();
  }

  void VanishMidSend(Link& link) {
    if (Chance(random_, 30)) {
      link.Send(Garbage(random_, 700), Within(5s));  // in the middle of the login
    } else {
      if (!LogIn(link, false)) return;
      link.Send(Garbage(random_, static_cast<size_t>(Uniform(random_, 10, 900))), Within(5s));
    }
    link.Abort();
  }

  void CreateAndVanish(Link& link) {
    if (!LogIn(link, false)) return;
    auto game = Create(link, false);
    link.Listen(Pause(random_, 0, 500));
    if (game) {
      game->CreatorLeaves();
      if (Chance(random_, 50)) games.DropPending(game);
    }
    link.Close();
  }

  // Leaves at once with a reset or an orderly close.
  void Vanish(Link& link) {
    if (Chance(random_, 50)) {
      link.Abort();
    } else {
      link.Close();
    }
  }

  // Creates a game and goes, again and again, as fast as the server answers: each game must be
  // withdrawn and its descriptor closed, or they pile up.
  void CreateAndVanishRepeatedly() {
    for (int i = Uniform(random_, 5, 20); i > 0 && !ChaosOver(); --i) {
      Link link(tag_, false);
      if (!LogIn(link, false)) return;
      auto game = Create(link, false, "c" + std::to_string(i));
      if (game) {
        game->CreatorLeaves();
        if (Chance(random_, 80)) games.DropPending(game);
      }
      Vanish(link);
    }
  }

  // Watches a game being played and goes, again and again, without waiting for a board: each
  // watcher must be ended at once, or they pile up while the game goes on.
  void WatchAndVanishRepeatedly() {
    for (int i = Uniform(random_, 5, 20); i > 0 && !ChaosOver(); --i) {
      Link link(tag_, false);
      if (!LogIn(link, false)) return;
      auto game = games.PickActive(random_);
      if (!game) return;
      link.SendLine("watch " + game->name(), Within(5s));
      if (Chance(random_, 50)) link.WaitFor({kWatching, kNoGame}, Within(10s));
      Vanish(link);
    }
  }

  void JoinAndVanish(Link& link) {
    if (!LogIn(link, false)) return;
    auto game = games.TakePending(random_);
    if (game) link.SendLine("join " + game->name(), Within(5s));
    link.Listen(Pause(random_, 0, 2000));
    Vanish(link);
  }

  void WatchAndStopReading(Link& link) {
    if (!LogIn(link, false)) return;
    auto game = games.PickActive(random_);
    if (!game) return link.Close();
    link.SendLine("watch " + game->name(), Within(5s));
    std::this_thread::sleep_until(Within(Pause(random_, 1000, 14000)));
    link.Close();
  }

  void SilentAtLogin(Link& link) {
    // Says nothing; the server gives up on the login after its time-out, or the client goes first.
    std::this_thread::sleep_until(Within(Pause(random_, 500, 12000)));
    link.Close();
  }

  // Keeps its login open with what never ends a line: a telnet command now and then, a byte at a
  // time, or a subnegotiation that never ends. The server must close it within 30 s of the prompt.
  void TrickledLogIn(Link& link) {
    if (!link.WaitFor(kLoginPrompt, Within(30s))) return;
    const TimePoint prompted = Clock::now();
    const int way = Uniform(random_, 1, 3);
    if (way == 3) {
      // Everything after IAC SB stays in the command, and counts toward the line's 1024 bytes.
      link.Send("\xff\xfa\x18" + std::string(static_cast<size_t>(Uniform(random_, 1100, 2000)), 't'),
                Within(5s));
    }
    for (int sent = 0; !link.closed() && Clock::now() < prompted + 40s && Clock::now() < hardStop; ++sent) {
      if (way == 1) link.Send("\xff\xf1", Within(1s));  // IAC NOP
      if (way == 2) link.Send(std::string(1, "tulip"[sent % 5]), Within(1s));
      link.Listen(Pause(random_, 500, 3000));
    }
    // 30 s and the time a sanitizer's server may take to notice.
    if (!link.closed() && prompted + 40s < hardStop)
      Fault("a trickled login was still open 40 s after its prompt");
    link.Close();
  }

  // Chats and names a game with escape sequences, telnet commands sent as data (IAC IAC) and
  // other control characters: nobody else's terminal, nor the log, may act on them.
  void TerminalAttack(Link& link) {
    if (!LogIn(link, false)) return;
    static const char* const kLines[] = {
        "hi \xff\xff\xfb\x01 there",  // would be IAC WILL ECHO if 255 went out alone
        "\x1b[2J\x1b[H cleared",      // clear the screen, cursor home
        "\x1b]0;owned\x07",           // the window's title
        "bell\x07\x07 back\x08\x08 del\x7f", "\xff\xff\xff\xff\xff\xfd\x18"};
    for (int i = Uniform(random_, 1, 4); i > 0 && !ChaosOver(); --i) {
      if (!link.SendLine(kLines[random_() % std::size(kLines)], Within(10s))) return;
      link.Listen(Pause(random_, 10, 200));
    }
    if (Chance(random_, 50)) {
      link.SendLine("create chess g" + tag_ + "\x1b[31m", Within(10s));
      link.Listen(Pause(random_, 10, 300));
    }
    Vanish(link);
  }

  // Opens many connections at once from one address and holds them at the login prompt a while.
  // (The soak's server has no limit per address; the limit is tried against a server of its own.)
  void ManyConnections() {
    std::vector<std::unique_ptr<Link>> links;
    for (int i = Uniform(random_, 20, 60); i > 0 && !ChaosOver(); --i) {
      links.push_back(std::make_unique<Link>(tag_, false));
      if (!links.back()->connected()) return Fault("connect failed");
    }
    std::this_thread::sleep_until(Within(Pause(random_, 500, 5000)));
    for (auto& link : links) Vanish(*link);
  }

  void ReconnectStorm() {
    for (int i = Uniform(random_, 2, 10); i > 0 && !ChaosOver(); --i) {
      Link link(tag_, false);
      if (!link.connected()) return Fault("connect failed");
      if (Chance(random_, 50)) link.Listen(Pause(random_, 0, 50));
      link.Abort();
    }
  }

  Random& random_;
  std::string tag_;
};

void Session::PlayTurns(Link& link, GameRecord& game, bool white, bool prompted) {
  const std::string& ownAbort = white ? kWhiteAborted : kBlackAborted;
  const std::string& otherAbort = white ? kBlackAborted : kWhiteAborted;
  const int planned = Uniform(random_, 1, 12);
  int made = 0;
  size_t drawings = 0;
  for (;;) {
    if (!prompted) {
      const int which = link.WaitFor({kMovePrompt, otherAbort, ownAbort}, Within(15s));
      CheckPlayerDrawings(link, game, drawings);
      if (which == 2) Fault("game " + game.name() + ": a player was told of their own abort");
      if (which != 0) break;
    }
    prompted = false;
    CheckPlayerDrawings(link, game, drawings);
    const int action = Uniform(random_, 1, 100);
    if (made >= planned || ChaosOver()) {
      static const char* const kQuits[] = {"quit", "QUIT", "Quit"};
      link.SendLine(kQuits[random_() % 3], Within(10s));
      Expect(link, kAborting, "quitting a game");
      break;
    }
    if (action <= 8) {
      link.SendLine("?", Within(10s));
      Expect(link, kMoveHelp, "move help");
    } else if (action <= 14) {
      static const char* const kBad[] = {"", "123", "12345", " 3635", "quit "};
      link.SendLine(kBad[random_() % 5], Within(10s));
      Expect(link, kSyntaxError, "a move of the wrong length");
    } else if (action <= 20) {
      static const char* const kInvalid[] = {"9999", "3a35", "36-5", "0008"};
      link.SendLine(kInvalid[random_() % 4], Within(10s));
      Expect(link, kNotValid, "a move off the board");
    } else {
      const std::string move = RandomMove(random_);
      game.AddMove(move);
      link.SendLine(move, Within(10s));
      ++made;
      ++figures.moves;
    }
  }
  CheckPlayerDrawings(link, game, drawings);
  link.Close();
}

void RunClient(int client, uint32_t seed) {
  Random random(seed * 1000003u + static_cast<uint32_t>(client));
  for (int number = 0; !ChaosOver(); ++number) {
    ++figures.sessions;
    Session session(client, number, random);
    if (Chance(random, 65)) {
      session.WellBehaved();
    } else {
      session.Chaotic();
    }
    std::this_thread::sleep_for(Pause(random, 0, 300));
  }
}

// A fresh client logs in every second while the chaos lasts: whatever the attackers do, it must
// be welcomed within 10 s.
std::atomic<long> longestFreshLoginMs{0};

void KeepLoggingIn() {
  for (int n = 0; !ChaosOver(); ++n) {
    const TimePoint start = Clock::now();
    const TimePoint limit = start + 10s;
    {
      Link link("door" + std::to_string(n), false);
      const bool welcomed = link.connected() && link.WaitFor(kLoginPrompt, limit) &&
                            link.SendLine(harness::kLoginName, limit) && link.WaitFor(kLobbyPrompt, limit);
      if (!welcomed) {
        Fault("a fresh client was not let in within 10 s; got \"" + link.Unread() + "\"");
      } else {
        ++figures.freshLogins;
        const long took = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        long longest = longestFreshLoginMs;
        while (took > longest && !longestFreshLoginMs.compare_exchange_weak(longest, took)) {
        }
      }
    }
    std::this_thread::sleep_until(start + 1s);
  }
}

// ---------------------------------------------------------------------------------------------
// The server process

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "soak: %s\n", why.c_str());
  std::exit(2);
}

// The server binary with its console, its output in the files that --logs names.
class ServerUnderTest : public harness::ServerProcess {
 public:
  explicit ServerUnderTest(const Settings& settings)
      : harness::ServerProcess(
            {.binary = settings.server,
             // Every client of the soak comes from loopback.
             .arguments = {"--port", std::to_string(harness::FreePort()), "--max-per-address", "0"},
             .logs = settings.logs}) {}

  // The descriptor count once it has not changed for `quiet` (or after `limit`).
  int SettledDescriptors(std::chrono::milliseconds quiet, std::chrono::seconds limit) const {
    const TimePoint until = Clock::now() + limit;
    int last = OpenDescriptors();
    TimePoint since = Clock::now();
    while (Clock::now() < until) {
      std::this_thread::sleep_for(100ms);
      const int now = OpenDescriptors();
      if (now != last) {
        last = now;
        since = Clock::now();
      } else if (Clock::now() - since >= quiet) {
        break;
      }
    }
    return last;
  }
};

// Two fresh users log in, chat, create and join a game, make a few moves with a help request
// and a refused move among them, and the creator quits; every text is checked on the way.
bool PlayGameThrough(const std::string& name, Kind kind) {
  const long before = faultCount;
  Random random(7);
  hardStop = Clock::now() + 60s;
  Link white("final" + name + "w", true);
  Link black("final" + name + "b", true);
  const auto until = [] { return Clock::now() + 30s; };
  const auto expect = [&](Link& link, const std::string& text, const char* when) {
    if (!link.WaitFor(text, until()))
      Fault(std::string(when) + ": no \"" + Printable(text) + "\"; got \"" + link.Unread() + "\"");
  };
  if (!white.connected() || !black.connected()) {
    Fault("a fresh client could not connect");
    return false;
  }
  for (Link* link : {&white, &black}) {
    expect(*link, kLoginPrompt, "fresh login");
    link->SendLine("tulip", until());
    expect(*link, kWelcome, "fresh login");
    expect(*link, kLobbyPrompt, "fresh login");
  }
  const std::string token = NewToken("final" + name + "w", random);
  white.SendLine(token, until());
  expect(black, token + "\r\n", "chat between fresh users");
  expect(white, kLobbyPrompt, "chat between fresh users");
  const bool chess = kind == Kind::kChess;
  white.SendLine(std::string("create ") + (chess ? "chess " : "checkers ") + name, until());
  expect(white, chess ? "Created new chess game\r\n" : "Created new checkers game\r\n", "fresh create");
  expect(white, kWaitForJoin, "fresh create");
  black.SendLine("join " + name, until());
  GameRecord game(name, kind);
  const std::vector<std::string> moves = chess ? std::vector<std::string>{"3634", "3132", "6755"}
                                               : std::vector<std::string>{"0514", "1223", "1432"};
  size_t made = 0;
  Link* mover = &white;
  Link* waiting = &black;
  for (;;) {
    expect(*mover, kMovePrompt, "fresh game");
    if (made == 1) {
      mover->SendLine("?", until());
      expect(*mover, kMoveHelp, "fresh game help");
      expect(*mover, kMovePrompt, "fresh game help");
      mover->SendLine("8899", until());
      expect(*mover, kNotValid, "fresh game refused move");
      expect(*mover, kMovePrompt, "fresh game refused move");
    }
    if (made == moves.size()) break;
    game.AddMove(moves[made]);
    mover->SendLine(moves[made++], until());
    std::swap(mover, waiting);
  }
  // Black is to move after three moves; black quits.
  mover->SendLine("quit", until());
  expect(*mover, kAborting, "fresh game quit");
  expect(*waiting, kBlackAborted, "fresh game quit");
  // Both saw every board: the start and one after each move.
  for (Link* link : {&white, &black}) {
    const auto drawings = link->TakeDrawings();
    if (drawings.size() != moves.size() + 1) {
      Fault("fresh game: a player saw " + std::to_string(drawings.size()) + " boards, not " +
            std::to_string(moves.size() + 1));
      continue;
    }
    for (size_t i = 0; i < drawings.size(); ++i) {
      if (drawings[i] != game.DrawingAfter(i)) Fault("fresh game: board " + std::to_string(i) + " is wrong");
    }
  }
  return faultCount == before;
}

// The names of the games that wait for a second player, from the log of a join that finds none.
std::optional<int> PendingGameCount(ServerUnderTest& server) {
  Link probe("probe", false);
  hardStop = Clock::now() + 60s;
  if (!probe.connected() || !probe.WaitFor(kLoginPrompt, Clock::now() + 30s)) return std::nullopt;
  probe.SendLine("tulip", Clock::now() + 10s);
  if (!probe.WaitFor(kLobbyPrompt, Clock::now() + 30s)) return std::nullopt;
  const size_t from = server.Output().size();
  probe.SendLine("join ~no such game~", Clock::now() + 10s);
  if (!probe.WaitFor(kNoGame, Clock::now() + 30s)) return std::nullopt;
  probe.SendLine("quit", Clock::now() + 10s);
  probe.WaitFor(kGoodBye, Clock::now() + 30s);
  probe.WaitForClose(Clock::now() + 10s);
  // The server writes its log from a thread of its own, and it is read here by another: the
  // probe's own end comes after all the names.
  if (!server.WaitForOutput("Find pending game\n", from, 30s)) return std::nullopt;
  const size_t lookUp = server.Output().find("Find pending game\n", from);
  if (!server.WaitForOutput("TalkProc end\n", lookUp, 30s)) return std::nullopt;
  std::istringstream lines(server.Output().substr(lookUp + 18));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    // Every game of this soak is named g followed by letters and digits.
    if (line.size() < 2 || line[0] != 'g' || !std::all_of(line.begin() + 1, line.end(), [](char c) {
          // An attacker's name has its escape shown as '?'.
          return std::isalnum(static_cast<unsigned char>(c)) || c == '?' || c == '[';
        })) {
      break;
    }
    ++count;
  }
  return count;
}

// Whether the server's standard output (its banner and log) holds a control character but line
// feed and tab.
bool LogHoldsControlCharacters(const std::string& output) {
  return std::any_of(output.begin(), output.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\n' && byte != '\t') || byte == 127;
  });
}

// A connection from the loopback address `from` (127.0.0.x) to the server on `port`; -1 when none.
int ConnectFrom(const char* from, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  const sockaddr_in remote = harness::LoopbackAddress(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct LimitFigures {
  int admitted = 0;
  int refused = 0;
  bool otherAddressServed = false;
  bool admittedAgain = false;
};

// Forty connections from one address to a server with the default limit of 32, one after the
// other, each admitted (the login prompt) or refused (closed at once) before the next.
LimitFigures TryTheLimitPerAddress(const Settings& settings) {
  constexpr int kLimit = 32;
  constexpr int kTries = 40;
  LimitFigures result;
  harness::ServerProcess server({.binary = settings.server,
                                 .arguments = {"--port", std::to_string(harness::FreePort())},
                                 .logs = settings.logs + "-limit"});
  if (!server.WaitUntilServing(60s)) {
    Fault("the server for the limit per address did not start");
    return result;
  }
  std::vector<harness::Client> clients;
  for (int i = 0; i < kTries; ++i) {
    harness::Client& client = clients.emplace_back(harness::ConnectTo(server.port()));
    if (client.ReadUntilFirstOf({harness::kLoginPromptEnd}, 30s) == 0) {
      ++result.admitted;
    } else if (client.WaitForClose(10s)) {
      ++result.refused;
    }
  }
  if (result.admitted != kLimit || result.refused != kTries - kLimit) {
    Fault("of " + std::to_string(kTries) + " connections from one address " +
          std::to_string(result.admitted) + " were admitted and " + std::to_string(result.refused) +
          " refused, not " + std::to_string(kLimit) + " and " + std::to_string(kTries - kLimit));
  }
  if (!server.WaitForLogCount("Too many connections from 127.0.0.1", kTries - kLimit, 30s))
    Fault("a refused connection was not logged");
  harness::Client other(ConnectFrom("127.0.0.2", server.port()));
  result.otherAddressServed = other.LogIn();
  if (!result.otherAddressServed) Fault("another address was not served while one was at its limit");
  clients.clear();
  for (const TimePoint until = Clock::now() + 10s; !result.admittedAgain && Clock::now() < until;) {
    harness::Client again(harness::ConnectTo(server.port()));
    result.admittedAgain = again.LogIn();
    if (!result.admittedAgain) std::this_thread::sleep_for(100ms);
  }
  if (!result.admittedAgain) Fault("the address was not admitted again once its connections had gone");
  const int status = server.Stop(60s);
  if (status != 0) Fault("the stop of the server for the limit ended with status " + std::to_string(status));
  for (const std::string& report : harness::SanitizerReports(server.Errors())) Fault("sanitizer: " + report);
  return result;
}

Settings ParseSettings(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc)
      Die("usage: clubhouse_soak --server PATH [--clients N] [--seconds S] [--seed N] [--logs PREFIX]");
    const std::string value = argv[++i];
    if (option == "--server") {
      settings.server = value;
    } else if (option == "--clients") {
      settings.clients = std::clamp(std::atoi(value.c_str()), 1, 2000);
    } else if (option == "--seconds") {
      settings.seconds = std::clamp(std::atoi(value.c_str()), 1, 3600);
    } else if (option == "--seed") {
      settings.seed = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (option == "--logs") {
      settings.logs = value;
    } else {
      Die("unknown option " + option);
    }
  }
  if (settings.server.empty()) Die("--server PATH is needed");
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = ParseSettings(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
    descriptors.rlim_cur = descriptors.rlim_max;
    setrlimit(RLIMIT_NOFILE, &descriptors);
  }
  ServerUnderTest server(settings);
  serverPort = server.port();
  if (!server.WaitUntilServing(60s)) Die("the server did not start");
  std::printf("soak: %d clients for %d s, seed %u, against %s on port %d\n", settings.clients,
              settings.seconds, settings.seed, settings.server.c_str(), serverPort);
  std::fflush(stdout);

  // A first game opens whatever the server opens only once (the watcher of ended games).
  PlayGameThrough("gwarmup", Kind::kChess);
  const int base = server.SettledDescriptors(1s, 30s);

  chaosEnd = Clock::now() + std::chrono::seconds(settings.seconds);
  hardStop = chaosEnd + 20s;
  std::vector<std::thread> clients;
  clients.reserve(static_cast<size_t>(settings.clients));
  for (int i = 0; i < settings.clients; ++i) clients.emplace_back(RunClient, i, settings.seed);
  clients.emplace_back(KeepLoggingIn);
  for (std::thread& client : clients) client.join();

  const bool aliveAfterChaos = server.IsRunning();
  if (!aliveAfterChaos)
    Fault("the server died during the soak, status " + std::to_string(server.exitStatus()));
  bool playedThrough = false;
  int atEnd = -1;
  int expected = -1;
  if (aliveAfterChaos) {
    playedThrough = PlayGameThrough("gfinal", Kind::kCheckers);
    // Every soak client has gone, so no game waits and no connection of a client is left.
    server.SettledDescriptors(2s, 60s);
    const auto pending = PendingGameCount(server);
    if (!pending) {
      Fault("could not list the pending games");
    } else if (*pending != 0) {
      Fault(std::to_string(*pending) + " games of creators who have gone still wait");
    }
    expected = base;
    const TimePoint until = Clock::now() + 30s;
    while ((atEnd = server.OpenDescriptors()) != expected && Clock::now() < until)
      std::this_thread::sleep_for(100ms);
    if (atEnd != expected) {
      Fault("descriptors at the end: " + std::to_string(atEnd) + ", expected the server's own " +
            std::to_string(expected));
    }
    const int status = server.Stop(60s);
    if (status != 0) Fault("the server's stop ended with status " + std::to_string(status));
    if (LogHoldsControlCharacters(server.Output())) Fault("the log holds a control character");
  }
  for (const std::string& report : harness::SanitizerReports(server.Errors())) Fault("sanitizer: " + report);
  const LimitFigures limit = TryTheLimitPerAddress(settings);

  std::printf("soak figures:\n");
  std::printf("  clients                 %d (sessions %ld)\n", settings.clients, figures.sessions.load());
  std::printf("  connections made        %ld\n", figures.connections.load());
  std::printf("  lines sent / received   %ld / %ld\n", figures.linesSent.load(),
              figures.linesReceived.load());
  std::printf("  chat lines sent         %ld (deliveries checked %ld)\n", figures.chatSent.load(),
              figures.chatChecked.load());
  std::printf("  games created / joined  %ld / %ld, watches %ld, joins of withdrawn games %ld\n",
              figures.gamesCreated.load(), figures.gamesJoined.load(), figures.watches.load(),
              figures.joinsOfWithdrawn.load());
  std::printf("  moves made              %ld (boards checked %ld)\n", figures.moves.load(),
              figures.drawingsChecked.load());
  std::printf("  faults injected         %ld\n", figures.faultsInjected.load());
  std::printf("  descriptors             %d at the start, %d at the end (expected %d)\n", base, atEnd,
              expected);
  std::printf("  server alive            %s; fresh game played through: %s\n", aliveAfterChaos ? "yes" : "NO",
              playedThrough ? "yes" : "NO");
  std::printf("  server output           %s, %s\n", server.outputPath().c_str(), server.errorsPath().c_str());
  std::printf("  longest answer wait     %ld ms\n", longestAnswerMs.load());
  std::printf("  fresh logins            %ld, the longest %ld ms\n", figures.freshLogins.load(),
              longestFreshLoginMs.load());
  std::printf(
      "  limit per address       %d admitted, %d refused at once; another address served: %s; "
      "admitted again: %s\n",
      limit.admitted, limit.refused, limit.otherAddressServed ? "yes" : "NO",
      limit.admittedAgain ? "yes" : "NO");
  {
    std::lock_guard lock(faultLock);
    for (const std::string& fault : faults) std::printf("FAULT: %s\n", fault.c_str());
    if (!faultKinds.empty()) std::printf("faults by kind:\n");
    for (const auto& [kind, count] : faultKinds) std::printf("  %6ld  %s\n", count, kind.c_str());
  }
  std::printf("soak %s: %ld faults\n", faultCount == 0 ? "passed" : "FAILED", faultCount.load());
  return faultCount == 0 ? 0 : 1;
}
