// The checkers board: twelve men a side, and the board drawn as a ruled grid.
#pragma once

#include <string>

#include "games/BoardGame.h"

class CheckerBoard : public BoardGame {
 public:
  CheckerBoard();

  bool IsValidMove(char fromColumn, char fromRow, char toColumn, char toRow) override;
  void Move(char fromColumn, char fromRow, char toColumn, char toRow) override;
  void ShowBoard() override;
  virtual void NewGame();

  void DrawBoard(Connection& viewer);
  // The drawing as sent: every line ended by CR LF.
  std::string Drawing() const;
  static char PieceChar(int code);
};

class CheckerGameOb final : public GameOb<CheckerBoard> {
 public:
  using GameOb::GameOb;
};
