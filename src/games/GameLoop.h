// The loop that plays one game from its join to its end: draws, prompts, moves, help and quit.
#pragma once

#include <functional>

class BoardGame;

// Plays `game`, which has both players, until a player quits or a player's connection fails (the
// failure is logged); while it runs it is the only reader of the players' connections. Then it
// calls `ended`, where the game's owner takes it out of play, and logs "GameLoop end". It
// returns, with the game and its connections left to the owner.
void GameLoop(BoardGame& game, const std::function<void()>& ended);
