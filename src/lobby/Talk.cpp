#include "lobby/Talk.h"

#include <cstring>

#include "lobby/GameRegistry.h"
#include "lobby/LobbyUsers.h"
#include "net/Connection.h"
#include "server/Log.h"
#include "util/Limits.h"

namespace {

constexpr const char* kHelpText =
    "Type 'create name' to make a game where 'name' is the game name you choose.\r\n"
    "Type 'join name' to join a player that created a game.\r\n"
    "Type 'watch name' to watch a game in progress";
constexpr const char* kPrompt = "% ";

bool Quit(Connection* user) {
  user->WriteLine("Good bye");
  // The client sees the end at once, even while a chat delivery still holds the Connection.
  user->Shutdown();
  LobbyUsers.Leave(user);
  user->Close();
  delete user;
  return true;
}

// Releases the users that HoldAllBut held, whatever happens during the delivery.
class HeldUsers {
 public:
  explicit HeldUsers(std::vector<Connection*> users) : users_(std::move(users)) {}
  ~HeldUsers() {
    for (Connection* user : users_) user->Release();
  }
  HeldUsers(const HeldUsers&) = delete;
  HeldUsers& operator=(const HeldUsers&) = delete;
  const std::vector<Connection*>& users() const { return users_; }

 private:
  std::vector<Connection*> users_;
};

// The lobby's line buffer lives in this frame only, so that the log calls of TalkProc, which
// reach deep into the C library, run on a shallow stack: an idle user's thread touches less.
[[gnu::noinline]] void TalkUntilDone(Connection* user) {
  user->WriteLine(kHelpText);
  char line[limits::kLobbyLineSize];
  do {
    user->SendAll(kPrompt, static_cast<int>(std::strlen(kPrompt)), limits::kSendTimeoutSeconds);
    user->ReadHeaderLine(line, sizeof line, limits::kLobbyTimeoutSeconds);
  } while (!ProcessCommand(line, user));
}

}  // namespace

void TalkProc(void* argument) {
  auto* user = static_cast<Connection*>(argument);
  Log("TalkProc start");
  LobbyUsers.Enter(user);
  try {
    TalkUntilDone(user);
  } catch (const char* failure) {
    Log(failure);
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

bool ProcessCommand(const char* line, Connection* user) {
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
      SendToOthers(user, line);
      return false;
  }
}

void SendToOthers(const Connection* sender, const char* line) {
  const HeldUsers recipients(LobbyUsers.HoldAllBut(sender));
  for (Connection* recipient : recipients.users()) {
    if (recipient->HasFailed()) continue;
    try {
      recipient->Deliver(line);
    } catch (const char* failure) {
      // A recipient that was shut down meanwhile (it quit, or another delivery failed) is no news.
      if (recipient->Shutdown()) Log(failure);
    }
  }
}
