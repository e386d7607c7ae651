// The lobby's record of games, those waiting for a second player and those being played, and
// the create, join and watch commands that act on it. The lobby owns a game's life: the join
// starts its loop, and at its end the game leaves the games being played and its connections
// go to the watch of ended games. Until then a waiting creator and each watcher are watched for
// their client's hang-up, which withdraws the waiting game or takes the watcher out of the
// game. Each command returns what ProcessCommand returns: true when the user's Connection now
// belongs to a game.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "games/BoardGame.h"
#include "net/Connection.h"
#include "util/ObjectList.h"

using GamePtr = std::shared_ptr<BoardGame>;

// One game as the registry lists it: watchers counts only for a game being played.
struct GameSummary {
  std::string name;
  const char* kind;  // "chess" or "checkers"
  bool running;
  int watchers;
};

class GameRegistry {
 public:
  // Registers a new game as pending, its creator watched for a hang-up, and logs the pending
  // games. False, with nothing registered, when the creator cannot be watched.
  bool AddPending(GamePtr game);
  // Gives the first pending game of that name its second player and makes it active; null if none.
  GamePtr JoinPending(std::string_view name, const ConnectionPtr& joiner);
  enum class WatchResult { kWatching, kNotFound, kNotReady, kUnwatched };
  // kUnwatched: the watcher cannot be watched for a hang-up, so it is not made a viewer.
  WatchResult WatchActive(std::string_view name, const ConnectionPtr& watcher);
  void RemoveActive(const GamePtr& game);
  // The waiting games, then the running ones, each in list order, copied under the lock.
  std::vector<GameSummary> Snapshot();

 private:
  // Takes a game that still waits out of the pending games; false when a join took it first.
  bool WithdrawPending(const GamePtr& game);
  // The first game of that name in `games`, adding each name compared to `compared`; lock_ must
  // be held. The names are logged once lock_ is released.
  static GamePtr FindByName(const ObjectList<GamePtr>& games, std::string_view name,
                            std::vector<std::string>& compared);

  std::mutex lock_;
  ObjectList<GamePtr> PendingGames;  // guarded by lock_
  ObjectList<GamePtr> ActiveGames;   // guarded by lock_
};

// Never destroyed: game and lobby threads may outlive the end of main.
extern GameRegistry& Games;

bool CreateCommand(const char* line, const ConnectionPtr& user);
bool JoinCommand(const char* line, const ConnectionPtr& user);
bool WatchCommand(const char* line, const ConnectionPtr& user);
