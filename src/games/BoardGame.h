// The abstract board game that the lobby and the game loop drive, and the game object that
// the create command makes: two players, everybody who is shown the board, and 64 squares.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "util/Limits.h"
#include "util/ObjectList.h"

class Connection;

struct Square {
  int32_t serial = 0;
  int32_t piece = 0;
};

class BoardGame {
 public:
  static constexpr int kSquares = 64;

  virtual ~BoardGame() = default;
  BoardGame(const BoardGame&) = delete;
  BoardGame& operator=(const BoardGame&) = delete;

  virtual bool IsReady() = 0;
  virtual void Join(Connection* player) = 0;
  virtual void Watch(Connection* watcher) = 0;
  virtual bool IsValidMove(char fromColumn, char fromRow, char toColumn, char toRow) = 0;
  virtual void Move(char fromColumn, char fromRow, char toColumn, char toRow) = 0;
  virtual void ShowBoard() = 0;

  // Everybody who is shown the board, in the order they came.
  std::vector<Connection*> Viewers();

  ObjectList viewers;  // guarded by viewersLock: a watcher may come while the game draws
  Connection* white = nullptr;
  Connection* black = nullptr;
  char name[limits::kGameNameLength + 1] = {};
  Square squares[kSquares];

 protected:
  BoardGame();

  void AddViewer(Connection* viewer);
  // The letter of a piece code in `letters`, or '?' for a code that has none.
  template <std::size_t N>
  static constexpr char LetterOf(const char (&letters)[N], int code) {
    return (code >= 0 && code < static_cast<int>(N) - 1) ? letters[code] : '?';
  }
  static bool IsOnBoard(char fromColumn, char fromRow, char toColumn, char toRow);
  void MovePiece(char fromColumn, char fromRow, char toColumn, char toRow);

  // Sends a drawing to every viewer in order: to the players, whose reader this game's thread
  // is, and whose failure ends the game, so it goes on to the caller; to each watcher without
  // waiting for it (a watcher that fails is logged and shut down, and the game goes on).
  void SendToViewers(const std::string& drawing);

  std::mutex viewersLock;
};

// The operations that a playable game of either kind adds to its board.
template <class Board>
class GameOb : public Board {
 public:
  // `name` is at most limits::kGameNameLength characters; a longer one is cut there.
  GameOb(Connection* creator, const char* gameName) {
    this->white = creator;
    std::strncpy(this->name, gameName, limits::kGameNameLength);
    this->AddViewer(creator);
  }

  bool IsReady() override { return this->white != nullptr && this->black != nullptr; }
  void Join(Connection* player) override {
    this->black = player;
    this->AddViewer(player);
  }
  void Watch(Connection* watcher) override { this->AddViewer(watcher); }
};
