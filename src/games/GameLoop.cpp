#include "games/GameLoop.h"

#include <cstring>

#include "games/BoardGame.h"
#include "util/Log.h"
#include "util/Text.h"

namespace {

constexpr const char* kMovePrompt = "What is your move? (?=help) ";
constexpr const char* kMoveHelp =
    "Enter the column & row of the piece you are moving from & to\r\n"
    "in the format FFTT. (ie: moving whites queen pawn ahead one from \r\n"
    "column 3, row 6 to column 3, row 5 would be entered 3635.)\r\n";

struct Side {
  Connection* mover;
  Connection* waiting;
  const char* turnText;
  const char* abortText;
};

// One turn: false when the mover quit the game.
bool PlayTurn(BoardGame& game, const Side& side) {
  game.ShowBoard();
  side.waiting->WriteLine(side.turnText);
  char line[limits::kMoveLineSize];
  for (;;) {
    side.mover->SendAll(kMovePrompt, static_cast<int>(std::strlen(kMovePrompt)), limits::kSendTimeoutSeconds);
    side.mover->ReadHeaderLine(line, sizeof line, limits::kMoveTimeoutSeconds);
    if (EqualsIgnoringCase(line, "quit")) {
      side.mover->WriteLine("Aborting game");
      side.waiting->WriteLine(side.abortText);
      return false;
    }
    if (std::strcmp(line, "?") == 0) {
      side.mover->WriteLine(kMoveHelp);
    } else if (std::strlen(line) != 4) {
      side.mover->WriteLine("Syntax error");
    } else if (game.IsValidMove(line[0], line[1], line[2], line[3])) {
      game.Move(line[0], line[1], line[2], line[3]);
      return true;
    } else {
      side.mover->WriteLine("not a valid move");
    }
  }
}

void PlayUntilEnd(BoardGame& game) {
  const Side white{game.white.get(), game.black.get(), "It's whites move.", "White aborted game"};
  const Side black{game.black.get(), game.white.get(), "It's blacks move.", "Black aborted game"};
  try {
    while (PlayTurn(game, white) && PlayTurn(game, black)) {
    }
  } catch (...) {
    LogCaughtException();
  }
}

}  // namespace

void GameLoop(BoardGame& game, const std::function<void()>& ended) {
  Log("GameLoop start");
  PlayUntilEnd(game);
  ended();
  Log("GameLoop end");
}
