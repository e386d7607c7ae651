#include "games/CheckerBoard.h"

#include <string>

#include "net/Connection.h"

namespace {

// Letters of the piece codes 0 to 4: a moved-from square, the light squares and the empty
// dark squares all draw blank; then white's and black's men.
constexpr char kPieceLetters[] = "   Wb";
constexpr int kLightSquare = 1;
constexpr int kEmptyDarkSquare = 2;
constexpr int kWhiteMan = 3;
constexpr int kBlackMan = 4;

constexpr const char* kColumnLine = "    0   1   2   3   4   5   6   7";
constexpr const char* kRuleLine = "   --- --- --- --- --- --- --- ---";

constexpr int StartingPiece(int row, int column) {
  if ((row + column) % 2 == 0) return kLightSquare;
  if (row < 3) return kBlackMan;
  if (row < 5) return kEmptyDarkSquare;
  return kWhiteMan;
}

}  // namespace

CheckerBoard::CheckerBoard() { NewGame(); }

void CheckerBoard::NewGame() {
  for (int row = 0; row < 8; ++row) {
    for (int column = 0; column < 8; ++column) squares[row * 8 + column].piece = StartingPiece(row, column);
  }
}

char CheckerBoard::PieceChar(int code) { return LetterOf(kPieceLetters, code); }

bool CheckerBoard::IsValidMove(char fromColumn, char fromRow, char toColumn, char toRow) {
  return IsOnBoard(fromColumn, fromRow, toColumn, toRow);
}

void CheckerBoard::Move(char fromColumn, char fromRow, char toColumn, char toRow) {
  MovePiece(fromColumn, fromRow, toColumn, toRow);
}

void CheckerBoard::ShowBoard() { SendToViewers(Drawing()); }

void CheckerBoard::DrawBoard(Connection& viewer) {
  const std::string drawing = Drawing();
  viewer.SendAll(drawing.data(), static_cast<int>(drawing.size()), limits::kSendTimeoutSeconds);
}

// One string, so that each viewer gets the whole board in one send.
std::string CheckerBoard::Drawing() const {
  std::string drawing = std::string(kColumnLine) + "\r\n";
  for (int row = 0; row < 8; ++row) {
    drawing += std::string(kRuleLine) + "\r\n";
    drawing += std::to_string(row) + " |";
    for (int column = 0; column < 8; ++column) {
      drawing += ' ';
      drawing += PieceChar(squares[row * 8 + column].piece);
      drawing += " |";
    }
    drawing += ' ' + std::to_string(row) + "\r\n";
  }
  drawing += std::string(kRuleLine) + "\r\n" + kColumnLine + "\r\n";
  return drawing;
}
