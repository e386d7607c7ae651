// Template definitions of BoardGame.h; include that header, not this one.
#pragma once

#include <cstring>

#include "net/Connection.h"
#include "server/Log.h"

template <class Draw>
void BoardGame::DrawToViewers(Draw draw) {
  for (Connection* viewer : Viewers()) {
    if (viewer == white || viewer == black) {
      draw(*viewer);
      continue;
    }
    if (viewer->HasFailed()) continue;
    try {
      draw(*viewer);
    } catch (const char* failure) {
      if (viewer->Shutdown()) Log(failure);
    }
  }
}

template <class Board>
GameOb<Board>::GameOb(Connection* creator, const char* gameName) {
  this->white = creator;
  std::strncpy(this->name, gameName, limits::kGameNameLength);
  this->AddViewer(creator);
}
