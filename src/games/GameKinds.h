// The kinds of board game on offer, chess and checkers, and the game object of each.
#pragma once

#include "games/BoardGame.h"

extern const BoardKind ChessBoard;
extern const BoardKind CheckerBoard;

template <const BoardKind& Kind>
class GameOb final : public BoardGame {
 public:
  GameOb(ConnectionPtr creator, const char* gameName) : BoardGame(Kind, std::move(creator), gameName) {}
};

using ChessGameOb = GameOb<ChessBoard>;
using CheckerGameOb = GameOb<CheckerBoard>;
