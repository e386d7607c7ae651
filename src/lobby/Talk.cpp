#include "lobby/Talk.h"

#include <cstring>
#include <string>
#include <string_view>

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

// Hands `lines` to every user but `sender`, without waiting for any of them.
void DeliverToOthers(const Connection* sender, std::string_view lines) {
  for (ConnectionPtr& recipient : LobbyUsers.AllBut(sender)) {
    recipient->Deliver(lines);
    // Let go at once: a user who left meanwhile need not wait for the rest of the walk to be closed.
    recipient.reset();
  }
}

// A chat line as the others get it, with its line end: what one user typed must not work the
// others' terminals or their telnet clients.
std::string ShownToOthers(const char* line) { return EscapeIac(ReplaceControlCharacters(line)) + "\r\n"; }

// Chat lines read and not yet handed to the others: the lines of a paste that are there
// without waiting go to everybody in one walk.
void HandOn(const Connection* sender, std::string& run) {
  if (run.empty()) return;
  DeliverToOthers(sender, run);
  run.clear();
}

// One line of the lobby talk: chat joins the run, a command acts once the run before it has
// been handed on. True when the talk is over.
bool TakeLine(const char* line, const ConnectionPtr& user, std::string& run) {
  if (FindCommand(line) != kChat) {
    HandOn(user.get(), run);
    return ProcessCommand(line, user);
  }
  run += ShownToOthers(line);
  if (run.size() >= static_cast<size_t>(limits::kChatRunBytes)) HandOn(user.get(), run);
  return false;
}

// The lobby's line buffer lives in this frame only, so that the log calls of TalkProc, which
// reach deep into the C library, run on a shallow stack: an idle user's thread touches less.
[[gnu::noinline]] void TalkUntilDone(const ConnectionPtr& user) {
  user->WriteLine(kHelpText);
  char line[limits::kLobbyLineSize];
  std::string run;
  try {
    do {
      // The run goes before the prompt unless more input is there already, and always before a
      // wait for input: the sender sees the prompt once its line is on its way, and a line
      // never waits for the next one.
      if (!user->IsInputWaiting()) HandOn(user.get(), run);
      user->SendAll(kPrompt, static_cast<int>(std::strlen(kPrompt)), limits::kSendTimeoutSeconds);
      if (!user->ReadLineIfThere(line, sizeof line)) {
        HandOn(user.get(), run);
        user->ReadHeaderLine(line, sizeof line, limits::kLobbyTimeoutSeconds);
      }
    } while (!TakeLine(line, user, run));
  } catch (...) {
    // What was read is delivered however the talk ends.
    HandOn(user.get(), run);
    throw;
  }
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
  DeliverToOthers(sender, ShownToOthers(line));
}
