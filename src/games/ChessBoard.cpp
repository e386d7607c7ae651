#include "games/ChessBoard.h"

#include <string>

#include "net/Connection.h"

namespace {

// Letters of the piece codes 0 to 12: white in lower case, black in upper case.
constexpr char kPieceLetters[] = ".pnbrqkPNBRQK";
constexpr int kBackRow[8] = {4, 2, 3, 5, 6, 3, 2, 4};  // white's; black's codes are 6 higher
constexpr int kWhitePawn = 1;
constexpr int kBlackOffset = 6;

}  // namespace

ChessBoard::ChessBoard() { NewGame(); }

void ChessBoard::NewGame() {
  for (int column = 0; column < 8; ++column) {
    squares[0 * 8 + column].piece = kBackRow[column] + kBlackOffset;
    squares[1 * 8 + column].piece = kWhitePawn + kBlackOffset;
    for (int row = 2; row < 6; ++row) squares[row * 8 + column].piece = 0;
    squares[6 * 8 + column].piece = kWhitePawn;
    squares[7 * 8 + column].piece = kBackRow[column];
  }
}

char ChessBoard::PieceChar(int code) { return LetterOf(kPieceLetters, code); }

bool ChessBoard::IsValidMove(char fromColumn, char fromRow, char toColumn, char toRow) {
  return IsOnBoard(fromColumn, fromRow, toColumn, toRow);
}

void ChessBoard::Move(char fromColumn, char fromRow, char toColumn, char toRow) {
  MovePiece(fromColumn, fromRow, toColumn, toRow);
}

void ChessBoard::ShowBoard() { SendToViewers(Drawing()); }

void ChessBoard::DrawBoard(Connection& viewer) {
  const std::string drawing = Drawing();
  viewer.SendAll(drawing.data(), static_cast<int>(drawing.size()), limits::kSendTimeoutSeconds);
}

// One string, so that each viewer gets the whole board in one send.
std::string ChessBoard::Drawing() const {
  std::string drawing;
  for (int row = 0; row < 8; ++row) {
    drawing += std::to_string(row) + ' ';
    for (int column = 0; column < 8; ++column) {
      drawing += PieceChar(squares[row * 8 + column].piece);
      drawing += ' ';
    }
    drawing += "\r\n";
  }
  drawing += "  0 1 2 3 4 5 6 7\r\n";
  return drawing;
}
