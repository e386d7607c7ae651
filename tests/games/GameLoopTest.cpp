// GameLoop over real sockets: the turns of white and black with their drawings, texts and prompts,
// help and bad lines, quit in any case, and the end of a game when a player or a watcher goes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "games/GameKinds.h"
#include "games/GameLoop.h"
#include "support/SocketPair.h"

namespace {

using namespace std::chrono_literals;

const std::string kPrompt = "What is your move? (?=help) ";
const std::string kHelp =
    "Enter the column & row of the piece you are moving from & to\r\n"
    "in the format FFTT. (ie: moving whites queen pawn ahead one from \r\n"
    "column 3, row 6 to column 3, row 5 would be entered 3635.)\r\n";
const std::string kWhitesMove = "It's whites move.\r\n";
const std::string kBlacksMove = "It's blacks move.\r\n";
const std::string kSyntaxError = "Syntax error\r\n";
const std::string kNotValid = "not a valid move\r\n";
const std::string kAborting = "Aborting game\r\n";

// What a client's own typing brings back first: every byte of it, echoed.
std::string Echo(const std::string& typed) { return typed + "\r\n"; }

// The drawing of a new board of that kind after `moves`, as the board itself draws it.
template <class Game>
std::string Drawing(std::initializer_list<const char*> moves) {
  Game board(std::make_shared<Connection>(), "drawing");
  for (const char* move : moves) board.Move(move[0], move[1], move[2], move[3]);
  return board.Drawing();
}

// Nothing came after what was read, and the server has not hung up either.
void ExpectNothingMore(Client& client, const char* who) {
  EXPECT_EQ(client.ReadAvailable(20ms), "") << who;
  EXPECT_FALSE(client.WaitForClose(20ms)) << who;
}

// A game with both players and its loop on a thread of its own, as the lobby runs it. The game
// holds every server-side Connection, and keeps them when its loop has ended; the test holds the
// clients.
template <class Game>
class RunningGame {
 public:
  explicit RunningGame(int watcherCount) {
    SocketPair whitePair = MakeSocketPair();
    SocketPair blackPair = MakeSocketPair();
    white = std::move(whitePair.client);
    black = std::move(blackPair.client);
    game_ = std::make_shared<Game>(std::move(whitePair.server), "loop");
    game_->Join(std::move(blackPair.server));
    for (int i = 0; i < watcherCount; ++i) AddWatcher();
    auto ended = std::make_shared<std::promise<void>>();
    ended_ = ended->get_future();
    // The thread shares what it uses, so that a test that gives up on it may leave it behind.
    loop_ = std::thread([game = game_, ended] { GameLoop(*game, [&ended] { ended->set_value(); }); });
  }

  ~RunningGame() {
    if (!loop_.joinable()) return;
    // The test stopped early: a player who goes ends any game.
    white.Close();
    black.Close();
    if (!WaitUntilEnded()) loop_.detach();
  }

  RunningGame(const RunningGame&) = delete;
  RunningGame& operator=(const RunningGame&) = delete;

  // A watcher who comes the way the watch command brings one.
  Client& AddWatcher() {
    SocketPair pair = MakeSocketPair();
    game_->Watch(std::move(pair.server));
    watchers.push_back(std::move(pair.client));
    return watchers.back();
  }

  // Waits until the loop has told its owner that the game is over, then for it to return.
  bool WaitUntilEnded() {
    if (ended_.wait_for(5s) != std::future_status::ready) return false;
    loop_.join();
    return true;
  }

  Client white{-1};
  Client black{-1};
  std::vector<Client> watchers;

 private:
  std::future<void> ended_;
  std::shared_ptr<Game> game_;
  std::thread loop_;
};

// The first drawing of a new game: the board to all, white prompted, black told whose move it is.
template <class Game>
void ExpectFirstTurn(RunningGame<Game>& game) {
  const std::string start = Drawing<Game>({});
  EXPECT_EQ(game.white.ReadUntil(kPrompt), start + kPrompt);
  EXPECT_EQ(game.black.ReadUntil(kWhitesMove), start + kWhitesMove);
  for (Client& watcher : game.watchers) EXPECT_EQ(watcher.ReadUntil(start), start);
}

// ---------------------------------------------------------------------------------------------

TEST(GameLoopTest, MovesAlternateWithTheBoardToEveryViewerBeforeEachTurn) {
  RunningGame<ChessGameOb> game(1);
  ExpectFirstTurn(game);

  game.white.SendLine("3635");
  const std::string afterWhite = Drawing<ChessGameOb>({"3635"});
  EXPECT_EQ(game.white.ReadUntil(kBlacksMove), Echo("3635") + afterWhite + kBlacksMove);
  EXPECT_EQ(game.black.ReadUntil(kPrompt), afterWhite + kPrompt);
  EXPECT_EQ(game.watchers[0].ReadUntil(afterWhite), afterWhite);

  // A watcher who comes while the game runs sees the board from the next drawing on.
  Client& late = game.AddWatcher();
  game.black.SendLine("3133");
  const std::string afterBlack = Drawing<ChessGameOb>({"3635", "3133"});
  EXPECT_EQ(game.black.ReadUntil(kWhitesMove), Echo("3133") + afterBlack + kWhitesMove);
  EXPECT_EQ(game.white.ReadUntil(kPrompt), afterBlack + kPrompt);
  EXPECT_EQ(game.watchers[0].ReadUntil(afterBlack), afterBlack);
  EXPECT_EQ(late.ReadUntil(afterBlack), afterBlack);

  // A capture by moving onto the other side's piece.
  game.white.SendLine("3533");
  const std::string afterCapture = Drawing<ChessGameOb>({"3635", "3133", "3533"});
  EXPECT_EQ(game.white.ReadUntil(kBlacksMove), Echo("3533") + afterCapture + kBlacksMove);
  EXPECT_EQ(game.black.ReadUntil(kPrompt), afterCapture + kPrompt);
  for (Client& watcher : game.watchers) EXPECT_EQ(watcher.ReadUntil(afterCapture), afterCapture);
}

// Any number of help requests, bad lines and refused moves keep the turn with its player and
// only bring the prompt again: no drawing, nothing to the other player or the watchers.
TEST(GameLoopTest, HelpAndBadLinesAnswerTheMoverAndKeepTheTurn) {
  struct Line {
    std::string typed;
    std::string answer;
  };
  const Line lines[] = {
      {"?", kHelp + "\r\n"},       // the help ends with an empty line
      {"", kSyntaxError},          //
      {"051", kSyntaxError},       //
      {"05141", kSyntaxError},     //
      {"05140514", kSyntaxError},  // cut to its first 7 characters
      {"051405140514051405140514", kSyntaxError},
      {"quit ", kSyntaxError},  //
      {" quit", kSyntaxError},  //
      {"??", kSyntaxError},     //
      {"9999", kNotValid},      //
      {"0518", kNotValid},      //
      {"a514", kNotValid},      //
      {"05 4", kNotValid},      //
      {"quiT?", kSyntaxError},  //
  };
  RunningGame<CheckerGameOb> game(1);
  ExpectFirstTurn(game);
  Client& watcher = game.watchers[0];

  // Every line of the table on one player's turn: only its answer and a new prompt come back.
  auto typeEveryLine = [&lines](Client& mover, const std::string& who) {
    for (const Line& line : lines) {
      SCOPED_TRACE(who + " types \"" + line.typed + "\"");
      mover.SendLine(line.typed);
      EXPECT_EQ(mover.ReadUntil(kPrompt), Echo(line.typed) + line.answer + kPrompt);
      if (::testing::Test::HasFailure()) return;  // each further wait would only time out
    }
  };

  typeEveryLine(game.white, "white");
  if (HasFailure()) return;
  game.white.SendLine("0514");
  const std::string afterWhite = Drawing<CheckerGameOb>({"0514"});
  EXPECT_EQ(game.white.ReadUntil(kBlacksMove), Echo("0514") + afterWhite + kBlacksMove);
  EXPECT_EQ(game.black.ReadUntil(kPrompt), afterWhite + kPrompt);
  EXPECT_EQ(watcher.ReadUntil(afterWhite), afterWhite);

  typeEveryLine(game.black, "black");
  if (HasFailure()) return;
  game.black.SendLine("1203");
  const std::string afterBlack = Drawing<CheckerGameOb>({"0514", "1203"});
  EXPECT_EQ(game.black.ReadUntil(kWhitesMove), Echo("1203") + afterBlack + kWhitesMove);
  EXPECT_EQ(game.white.ReadUntil(kPrompt), afterBlack + kPrompt);
  EXPECT_EQ(watcher.ReadUntil(afterBlack), afterBlack);
}

// ---------------------------------------------------------------------------------------------

// The quitter is told "Aborting game", the other player who aborted, the watchers nothing; then
// the game is gone from the active games and nobody hears more, though all stay connected.
template <class Game>
void PlayUntilQuit(bool whiteQuits, const std::string& quit, const char* firstMove) {
  RunningGame<Game> game(2);
  ExpectFirstTurn(game);
  Client* quitter = &game.white;
  Client* other = &game.black;
  std::string abortText = "White aborted game\r\n";
  if (!whiteQuits) {
    game.white.SendLine(firstMove);
    const std::string afterWhite = Drawing<Game>({firstMove});
    EXPECT_EQ(game.white.ReadUntil(kBlacksMove), Echo(firstMove) + afterWhite + kBlacksMove);
    EXPECT_EQ(game.black.ReadUntil(kPrompt), afterWhite + kPrompt);
    for (Client& watcher : game.watchers) EXPECT_EQ(watcher.ReadUntil(afterWhite), afterWhite);
    std::swap(quitter, other);
    abortText = "Black aborted game\r\n";
  }
  quitter->SendLine(quit);
  EXPECT_EQ(quitter->ReadUntil(kAborting), Echo(quit) + kAborting);
  EXPECT_EQ(other->ReadUntil(abortText), abortText);
  EXPECT_TRUE(game.WaitUntilEnded()) << "the loop did not end";
  ExpectNothingMore(game.white, "white");
  ExpectNothingMore(game.black, "black");
  for (Client& watcher : game.watchers) ExpectNothingMore(watcher, "watcher");
}

TEST(GameLoopTest, WhiteQuitsInMixedCase) {
  PlayUntilQuit<ChessGameOb>(true, "QuIt", nullptr);
  PlayUntilQuit<CheckerGameOb>(true, "quit", nullptr);
}

TEST(GameLoopTest, BlackQuitsInMixedCase) {
  PlayUntilQuit<CheckerGameOb>(false, "qUIT", "0514");
  PlayUntilQuit<ChessGameOb>(false, "QUIT", "3635");
}

// A player who goes ends the game at once: the loop's read fails, nobody is told anything.
TEST(GameLoopTest, PlayerWhoDropsEndsTheGameAndNobodyIsTold) {
  for (const bool whiteDrops : {true, false}) {
    SCOPED_TRACE(whiteDrops ? "white drops" : "black drops");
    RunningGame<ChessGameOb> game(1);
    ExpectFirstTurn(game);
    if (!whiteDrops) {
      game.white.SendLine("3635");
      const std::string afterWhite = Drawing<ChessGameOb>({"3635"});
      EXPECT_EQ(game.white.ReadUntil(kBlacksMove), Echo("3635") + afterWhite + kBlacksMove);
      EXPECT_EQ(game.black.ReadUntil(kPrompt), afterWhite + kPrompt);
      EXPECT_EQ(game.watchers[0].ReadUntil(afterWhite), afterWhite);
    }
    Client& dropping = whiteDrops ? game.white : game.black;
    Client& staying = whiteDrops ? game.black : game.white;
    dropping.Close();
    EXPECT_TRUE(game.WaitUntilEnded()) << "the loop did not end";
    ExpectNothingMore(staying, "the other player");
    ExpectNothingMore(game.watchers[0], "watcher");
  }
}

// A watcher who goes is drawn to no more, and the game goes on for the players and the others.
TEST(GameLoopTest, WatcherWhoDropsLeavesTheGameGoingForEverybodyElse) {
  RunningGame<ChessGameOb> game(2);
  ExpectFirstTurn(game);
  game.watchers[0].Close();
  Client& staying = game.watchers[1];

  game.white.SendLine("4644");
  const std::string afterWhite = Drawing<ChessGameOb>({"4644"});
  EXPECT_EQ(game.white.ReadUntil(kBlacksMove), Echo("4644") + afterWhite + kBlacksMove);
  EXPECT_EQ(game.black.ReadUntil(kPrompt), afterWhite + kPrompt);
  EXPECT_EQ(staying.ReadUntil(afterWhite), afterWhite);

  game.black.SendLine("4143");
  const std::string afterBlack = Drawing<ChessGameOb>({"4644", "4143"});
  EXPECT_EQ(game.black.ReadUntil(kWhitesMove), Echo("4143") + afterBlack + kWhitesMove);
  EXPECT_EQ(game.white.ReadUntil(kPrompt), afterBlack + kPrompt);
  EXPECT_EQ(staying.ReadUntil(afterBlack), afterBlack);

  game.white.SendLine("6755");
  const std::string afterKnight = Drawing<ChessGameOb>({"4644", "4143", "6755"});
  EXPECT_EQ(game.white.ReadUntil(kBlacksMove), Echo("6755") + afterKnight + kBlacksMove);
  EXPECT_EQ(game.black.ReadUntil(kPrompt), afterKnight + kPrompt);
  EXPECT_EQ(staying.ReadUntil(afterKnight), afterKnight);
}

}  // namespace
