#include "lobby/GameRegistry.h"

#include <memory>
#include <string>

#include "games/CheckerBoard.h"
#include "games/ChessBoard.h"
#include "games/GameLoop.h"
#include "net/Connection.h"
#include "server/Log.h"
#include "util/Text.h"
#include "util/Thread.h"

GameRegistry& Games = *new GameRegistry;

namespace {

constexpr const char* kCreateSyntax = "Syntax error. 'create chess|checkers name' ";
constexpr const char* kNameTooLong = "Game names have at most 29 characters";
constexpr const char* kNoGame = "No game found";

BoardGame* FindByName(ObjectList& games, const char* firstLogLine, std::string_view name) {
  Log(firstLogLine);
  for (ObjectList* node = games.head; node != nullptr; node = node->next) {
    auto* game = static_cast<BoardGame*>(node->item);
    Log(game->name);
    if (EqualsIgnoringCase(game->name, name)) return game;
  }
  return nullptr;
}

// Keeps the user's own Connection alive while its thread still writes to it after handing it
// to a game, which may end and free its connections at any moment.
class HoldWhileHandingOver {
 public:
  explicit HoldWhileHandingOver(Connection* user) : user_(user) { user_->Hold(); }
  ~HoldWhileHandingOver() { user_->Release(); }
  HoldWhileHandingOver(const HoldWhileHandingOver&) = delete;
  HoldWhileHandingOver& operator=(const HoldWhileHandingOver&) = delete;

 private:
  Connection* user_;
};

// The last message after a hand-over: a failure is logged, and the game keeps the Connection.
void WriteAfterHandOver(Connection* user, const char* text) {
  try {
    user->WriteLine(text);
  } catch (const char* failure) {
    Log(failure);
  }
}

template <class Game>
bool CreateGame(Connection* user, const std::string& name, const char* confirmation) {
  auto game = std::make_unique<Game>(user, name.c_str());
  user->WriteLine(confirmation);
  const HoldWhileHandingOver hold(user);
  Games.AddPending(game.release());
  WriteAfterHandOver(user, "You must now wait till someone joins your game");
  return true;
}

// The name word of a join or watch line; empty when the line has none.
std::string_view NameWord(const char* line) {
  const auto words = SplitWords(line, 2);
  return words.size() == 2 ? words[1] : std::string_view();
}

}  // namespace

void GameRegistry::AddPending(BoardGame* game) {
  std::lock_guard lock(lock_);
  PendingGames.Add(game);
  Log("Pending games:");
  for (ObjectList* node = PendingGames.head; node != nullptr; node = node->next) {
    Log(static_cast<BoardGame*>(node->item)->name);
  }
}

BoardGame* GameRegistry::FindPendingGame(std::string_view name) {
  return FindByName(PendingGames, "Find pending game", name);
}

BoardGame* GameRegistry::FindGame(std::string_view name) { return FindByName(ActiveGames, "Findgame", name); }

BoardGame* GameRegistry::JoinPending(std::string_view name, Connection* joiner) {
  std::lock_guard lock(lock_);
  BoardGame* game = FindPendingGame(name);
  if (game == nullptr) return nullptr;
  game->Join(joiner);
  PendingGames.Remove(PendingGames.Find(game));
  ActiveGames.Add(game);
  return game;
}

GameRegistry::WatchResult GameRegistry::WatchActive(std::string_view name, Connection* watcher) {
  std::lock_guard lock(lock_);
  BoardGame* game = FindGame(name);
  if (game == nullptr) return WatchResult::kNotFound;
  if (!game->IsReady()) return WatchResult::kNotReady;
  game->Watch(watcher);
  return WatchResult::kWatching;
}

void GameRegistry::RemoveActive(BoardGame* game) {
  std::lock_guard lock(lock_);
  ActiveGames.Remove(ActiveGames.Find(game));
}

std::vector<GameSummary> GameRegistry::Snapshot() {
  std::lock_guard lock(lock_);
  std::vector<GameSummary> games;
  for (const ObjectList* list : {&PendingGames, &ActiveGames}) {
    for (ObjectList* node = list->head; node != nullptr; node = node->next) {
      auto* game = static_cast<BoardGame*>(node->item);
      const bool running = list == &ActiveGames;
      const int watchers = running ? static_cast<int>(game->Viewers().size()) - 2 : 0;
      games.push_back(
          {game->name, dynamic_cast<ChessBoard*>(game) ? "chess" : "checkers", running, watchers});
    }
  }
  return games;
}

bool CreateCommand(const char* line, Connection* user) {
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

bool JoinCommand(const char* line, Connection* user) {
  BoardGame* game = Games.JoinPending(NameWord(line), user);
  if (game == nullptr) {
    user->WriteLine(kNoGame);
    return false;
  }
  if (!StartThread(GameLoop, game)) {
    Log("Unable to start GameLoop");
    EndGame(game);
  }
  return true;
}

bool WatchCommand(const char* line, Connection* user) {
  const HoldWhileHandingOver hold(user);
  switch (Games.WatchActive(NameWord(line), user)) {
    case GameRegistry::WatchResult::kNotFound:
      user->WriteLine(kNoGame);
      return false;
    case GameRegistry::WatchResult::kNotReady:
      user->WriteLine("Both players have to be playing befor watchin is aloud");
      return false;
    case GameRegistry::WatchResult::kWatching:
      break;
  }
  WriteAfterHandOver(user, "You will see the board when the next person moves");
  return true;
}
