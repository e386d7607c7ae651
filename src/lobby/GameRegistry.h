// The lobby's record of games, those waiting for a second player and those being played, and
// the create, join and watch commands that act on it. Each command returns what ProcessCommand
// returns: true when the user's Connection now belongs to a game.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/ObjectList.h"

class BoardGame;
class Connection;

// One game as the registry lists it: watchers counts only for a game being played.
struct GameSummary {
  std::string name;
  const char* kind;  // "chess" or "checkers"
  bool running;
  int watchers;
};

class GameRegistry {
 public:
  // Registers a new game as pending and logs the pending games.
  void AddPending(BoardGame* game);
  // Gives the first pending game of that name its second player and makes it active; null if none.
  BoardGame* JoinPending(std::string_view name, Connection* joiner);
  enum class WatchResult { kWatching, kNotFound, kNotReady };
  WatchResult WatchActive(std::string_view name, Connection* watcher);
  void RemoveActive(BoardGame* game);
  // The waiting games, then the running ones, each in list order, copied under the lock.
  std::vector<GameSummary> Snapshot();

 private:
  // The first game of that name in the list, logging each name compared; lock_ must be held.
  BoardGame* FindPendingGame(std::string_view name);
  BoardGame* FindGame(std::string_view name);

  std::mutex lock_;
  ObjectList PendingGames;  // guarded by lock_
  ObjectList ActiveGames;   // guarded by lock_
};

// Never destroyed: game and lobby threads may outlive the end of main.
extern GameRegistry& Games;

bool CreateCommand(const char* line, Connection* user);
bool JoinCommand(const char* line, Connection* user);
bool WatchCommand(const char* line, Connection* user);
