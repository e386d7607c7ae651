#include "lobby/Talk.h"

#include <cstring>
#include <string>

#include "lobby/GameRegistry.h"
#include "lobby/LobbyUsers.h"
#include "net/Telnet.h"
#include "util/Limits.h"
#include "util/Log.h"
#include "util/Text.h"

namespace {

constexpr const char* kHelpText =
    "Type 'create name' to make a game where 'name' is the game name you choose.\r\n"
    "Type 'join name' to join a player that created a game.\r\n"
    "Type 'watch name' to watch a game in progress";
constexpr const char* kPrompt = "% ";

bool Quit(const ConnectionPtr& user) {
  user->WriteLine("Good bye");
  // The client sees the end at once, even while a chat delivery to it is still under way.
  EndConnection(user);
  return true;
}

// The lobby's line buffer lives in this frame only, so that the log calls of TalkProc, which
// reach deep into the C library, run on a shallow stack: an idle user's thread touches less.
[[gnu::noinline]] void TalkUntilDone(const ConnectionPtr& user) {
  user->WriteLine(kHelpText);
  char line[limits::kLobbyLineSize];
  do {
    user->SendAll(kPrompt, static_cast<int>(std::strlen(kPrompt)), limits::kSendTimeoutSeconds);
    user->ReadHeaderLine(line, sizeof line, limits::kLobbyTimeoutSeconds);
  } while (!ProcessCommand(line, user));
}

}  // namespace

void TalkProc(ConnectionPtr user) {
  Log("TalkProc start");
  try {
    LobbyUsers.Enter(user);
    TalkUntilDone(user);
  } catch (...) {
    LogCaughtException();
    EndConnection(user);
  }
  Log("TalkProc end");
}

int FindCommand(const char* line) {
  for (std::size_t i = 0; i < CommandTable.size(); ++i) {
    if (std::strstr(line, CommandTable[i]) != nullptr) return static_cast<int>(i) + 1;
  }
  return kChat;
}

bool ProcessCommand(const char* line, const ConnectionPtr& user) {
  switch (FindCommand(line)) {
    case kCreate:
      return CreateCommand(line, user);
    case kJoin:
      return JoinCommand(line, user);
    case kWatch:
      return WatchCommand(line, user);
    case kQuit:
      return Quit(user);
    default:
      SendToOthers(user.get(), line);
      return false;
  }
}

void SendToOthers(const Connection* sender, const char* line) {
  // What one user typed must not work the others' terminals or their telnet clients.
  const std::string shown = EscapeIac(ReplaceControlCharacters(line));
  for (ConnectionPtr& recipient : LobbyUsers.AllBut(sender)) {
    if (!recipient->HasFailed()) {
      try {
        recipient->Deliver(shown.c_str());
      } catch (const Failure& failure) {
        // A recipient that was shut down meanwhile (it quit, or another delivery failed) is no news.
        if (recipient->Shutdown()) Log(failure.Text());
      }
    }
    // Let go at once: a user who left meanwhile need not wait for the rest of the walk to be closed.
    recipient.reset();
  }
}
