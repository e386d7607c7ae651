// The thread that runs one game from its join to its end: draws, prompts, moves, help and quit.
#pragma once

class BoardGame;

// `game` is a BoardGame with both players, already among the active games. The loop owns it:
// at the end it takes it out of the active games, hands its connections on and destroys it.
void GameLoop(void* game);

// Ends a game whose loop never ran, as a failed game ends.
void EndGame(BoardGame* game);
