// The chess board: starting position, and the board drawn as eight rows of letters.
#pragma once

#include <string>

#include "games/BoardGame.h"

class ChessBoard : public BoardGame {
 public:
  ChessBoard();

  bool IsValidMove(char fromColumn, char fromRow, char toColumn, char toRow) override;
  void Move(char fromColumn, char fromRow, char toColumn, char toRow) override;
  void ShowBoard() override;
  virtual void NewGame();

  void DrawBoard(Connection& viewer);
  // The drawing as sent: every line ended by CR LF.
  std::string Drawing() const;
  static char PieceChar(int code);
};

class ChessGameOb final : public GameOb<ChessBoard> {
 public:
  using GameOb::GameOb;
};
