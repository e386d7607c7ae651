#include "lobby/GameRegistry.h"

#include <memory>
#include <string>

#include "games/GameKinds.h"
#include "games/GameLoop.h"
#include "lobby/LobbyUsers.h"
#include "lobby/Parking.h"
#include "util/Log.h"
#include "util/Text.h"
#include "util/Thread.h"

GameRegistry& Games = *new GameRegistry;

namespace {

constexpr const char* kCreateSyntax = "Syntax error. 'create chess|checkers name' ";
constexpr const char* kNameTooLong = "Game names have at most 29 characters";
constexpr const char* kNoGame = "No game found";

// Without the watch a client who vanished would go unnoticed: the user is cut off instead.
bool EndUnwatched(const ConnectionPtr& user) {
  Log("Unable to start the watch of waiting games and watchers");
  EndConnection(user);
  return true;
}

// A watcher whose client has gone leaves the game's viewers.
LeaveAction LeaveViewers(const GamePtr& game) {
  return [watched = std::weak_ptr(game)](const ConnectionPtr& watcher) {
    if (const GamePtr live = watched.lock()) live->Unwatch(watcher);
  };
}

// The last message after a hand-over: a failure is logged, and the game keeps the Connection.
void WriteAfterHandOver(Connection& user, const char* text) {
  try {
    user.WriteLine(text);
  } catch (const Failure& failure) {
    Log(failure.Text());
  }
}

// The user's own thread still writes to its Connection after handing it to a game, which may
// end meanwhile: the caller's reference keeps it alive.
template <class Game>
bool CreateGame(const ConnectionPtr& user, const std::string& name, const char* confirmation) {
  auto game = std::make_shared<Game>(user, name.c_str());
  user->WriteLine(confirmation);
  if (!Games.AddPending(std::move(game))) return EndUnwatched(user);
  WriteAfterHandOver(*user, "You must now wait till someone joins your game");
  return true;
}

// Takes a game that is over out of the games being played and hands its connections on to the
// watch of ended games: nothing reads them as lines any more.
void TakeOutOfPlay(const GamePtr& game) {
  Games.RemoveActive(game);
  for (ConnectionPtr& viewer : game->Viewers()) ParkConnection(std::move(viewer));
}

// The thread of one game being played.
void GameProc(const GamePtr& game) {
  try {
    GameLoop(*game, [&game] { TakeOutOfPlay(game); });
  } catch (...) {
    LogCaughtException();
  }
}

// The name word of a join or watch line; empty when the line has none.
std::string_view NameWord(const char* line) {
  const auto words = SplitWords(line, 2);
  return words.size() == 2 ? words[1] : std::string_view();
}

}  // namespace

GamePtr GameRegistry::FindByName(const ObjectList<GamePtr>& games, std::string_view name,
                                 std::vector<std::string>& compared) {
  for (auto* node = games.head; node != nullptr; node = node->next) {
    compared.emplace_back(node->item->name);
    if (EqualsIgnoringCase(node->item->name, name)) return node->item;
  }
  return nullptr;
}

bool GameRegistry::AddPending(GamePtr game) {
  std::vector<std::string> log{"Pending games:"};
  // The creator's hang-up withdraws the game, unless a join took it first.
  auto withdraw = [this, pending = std::weak_ptr(game)](const ConnectionPtr&) {
    const GamePtr waiting = pending.lock();
    if (waiting != nullptr && WithdrawPending(waiting)) Log("Pending game withdrawn");
  };
  {
    std::lock_guard lock(lock_);
    // Watched under the lock and before it can be found: a hang-up seen at once waits here and
    // then finds the game pending, and a join's end of the watch comes after it.
    if (!WatchForHangUp(game->white, std::move(withdraw))) return false;
    PendingGames.Add(std::move(game));
    for (auto* node = PendingGames.head; node != nullptr; node = node->next)
      log.emplace_back(node->item->name);
  }
  Log(log);
  return true;
}

bool GameRegistry::WithdrawPending(const GamePtr& game) {
  std::lock_guard lock(lock_);
  auto* node = PendingGames.Find(game);
  if (node == nullptr) return false;
  PendingGames.Remove(node);
  return true;
}

GamePtr GameRegistry::JoinPending(std::string_view name, const ConnectionPtr& joiner) {
  std::vector<std::string> log{"Find pending game"};
  GamePtr game;
  {
    std::lock_guard lock(lock_);
    game = FindByName(PendingGames, name, log);
    if (game != nullptr) {
      game->Join(joiner);
      PendingGames.Remove(PendingGames.Find(game));
      // The game loop reads the creator from now on.
      StopWatching(game->white);
      ActiveGames.Add(game);
    }
  }
  Log(log);
  return game;
}

GameRegistry::WatchResult GameRegistry::WatchActive(std::string_view name, const ConnectionPtr& watcher) {
  std::vector<std::string> log{"Findgame"};
  WatchResult result = WatchResult::kNotFound;
  {
    std::lock_guard lock(lock_);
    const GamePtr game = FindByName(ActiveGames, name, log);
    if (game != nullptr && !game->IsReady()) {
      result = WatchResult::kNotReady;
    } else if (game != nullptr) {
      game->Watch(watcher);
      result = WatchResult::kWatching;
      // Under the lock, so that the game's end, which parks its viewers, comes after it.
      if (!WatchForHangUp(watcher, LeaveViewers(game))) {
        game->Unwatch(watcher);
        result = WatchResult::kUnwatched;
      }
    }
  }
  Log(log);
  return result;
}

void GameRegistry::RemoveActive(const GamePtr& game) {
  std::lock_guard lock(lock_);
  ActiveGames.Remove(ActiveGames.Find(game));
}

std::vector<GameSummary> GameRegistry::Snapshot() {
  std::lock_guard lock(lock_);
  std::vector<GameSummary> games;
  for (const ObjectList<GamePtr>* list : {&PendingGames, &ActiveGames}) {
    const bool running = list == &ActiveGames;
    for (auto* node = list->head; node != nullptr; node = node->next) {
      const GamePtr& game = node->item;
      const int watchers = running ? static_cast<int>(game->Viewers().size()) - 2 : 0;
      games.push_back({game->name, &game->kind == &ChessBoard ? "chess" : "checkers", running, watchers});
    }
  }
  return games;
}

bool CreateCommand(const char* line, const ConnectionPtr& user) {
  const auto words = SplitWords(line, 3);
  if (words.size() < 3) {
    user->WriteLine(kCreateSyntax);
    return false;
  }
  const std::string name(words[2]);
  const bool checkers = EqualsIgnoringCase(words[1], "checkers");
  if (!checkers && !EqualsIgnoringCase(words[1], "chess")) {
    user->WriteLine(kCreateSyntax);
    return false;
  }
  if (name.size() > limits::kGameNameLength) {
    user->WriteLine(kNameTooLong);
    return false;
  }
  if (checkers) return CreateGame<CheckerGameOb>(user, name, "Created new checkers game");
  return CreateGame<ChessGameOb>(user, name, "Created new chess game");
}

bool JoinCommand(const char* line, const ConnectionPtr& user) {
  const GamePtr game = Games.JoinPending(NameWord(line), user);
  if (game == nullptr) {
    user->WriteLine(kNoGame);
    return false;
  }
  if (!StartThread([game] { GameProc(game); })) {
    Log("Unable to start GameLoop");
    TakeOutOfPlay(game);
  }
  return true;
}

bool WatchCommand(const char* line, const ConnectionPtr& user) {
  switch (Games.WatchActive(NameWord(line), user)) {
    case GameRegistry::WatchResult::kNotFound:
      user->WriteLine(kNoGame);
      return false;
    case GameRegistry::WatchResult::kNotReady:
      user->WriteLine("Both players have to be playing befor watchin is aloud");
      return false;
    case GameRegistry::WatchResult::kUnwatched:
      return EndUnwatched(user);
    case GameRegistry::WatchResult::kWatching:
      break;
  }
  WriteAfterHandOver(*user, "You will see the board when the next person moves");
  return true;
}
