#include "games/BoardGame.h"

#include <atomic>

#include "net/Connection.h"

namespace {

// Serials of the squares of every game made; a game takes 64 at once so its serials are contiguous.
std::atomic<int32_t> NextSquareSerial{0};

constexpr int SquareIndex(char column, char row) { return 8 * (row - '0') + (column - '0'); }

constexpr bool IsBoardDigit(char c) { return c >= '0' && c <= '7'; }

}  // namespace

BoardGame::BoardGame() {
  const int32_t first = NextSquareSerial.fetch_add(kSquares);
  for (int i = 0; i < kSquares; ++i) squares[i].serial = first + i;
}

std::vector<Connection*> BoardGame::Viewers() {
  std::lock_guard lock(viewersLock);
  std::vector<Connection*> all;
  all.reserve(static_cast<size_t>(viewers.count));
  for (ObjectList* node = viewers.head; node != nullptr; node = node->next) {
    all.push_back(static_cast<Connection*>(node->item));
  }
  return all;
}

void BoardGame::SendToViewers(const std::string& drawing) {
  for (Connection* viewer : Viewers()) {
    if (viewer == white || viewer == black) {
      viewer->SendAll(drawing.data(), static_cast<int>(drawing.size()), limits::kSendTimeoutSeconds);
    } else {
      viewer->Deliver(drawing);
    }
  }
}

void BoardGame::AddViewer(Connection* viewer) {
  std::lock_guard lock(viewersLock);
  viewers.Add(viewer);
}

bool BoardGame::IsOnBoard(char fromColumn, char fromRow, char toColumn, char toRow) {
  return IsBoardDigit(fromColumn) && IsBoardDigit(fromRow) && IsBoardDigit(toColumn) && IsBoardDigit(toRow);
}

void BoardGame::MovePiece(char fromColumn, char fromRow, char toColumn, char toRow) {
  if (!IsOnBoard(fromColumn, fromRow, toColumn, toRow)) return;
  Square& from = squares[SquareIndex(fromColumn, fromRow)];
  Square& to = squares[SquareIndex(toColumn, toRow)];
  to.piece = from.piece;
  from.piece = 0;
}
