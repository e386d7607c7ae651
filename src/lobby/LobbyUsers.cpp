#include "lobby/LobbyUsers.h"

#include "net/Connection.h"

UserRegistry& LobbyUsers = *new UserRegistry;

void UserRegistry::Enter(Connection* user) {
  std::lock_guard lock(lock_);
  users_.Add(user);
}

void UserRegistry::Leave(Connection* user) {
  {
    std::lock_guard lock(lock_);
    users_.Remove(users_.Find(user));
  }
  user->WaitUntilReleased();
}

std::vector<Connection*> UserRegistry::HoldAllBut(const Connection* sender) {
  std::lock_guard lock(lock_);
  std::vector<Connection*> held;
  held.reserve(static_cast<size_t>(users_.count));
  for (ObjectList* node = users_.head; node != nullptr; node = node->next) {
    auto* user = static_cast<Connection*>(node->item);
    if (user == sender) continue;
    user->Hold();
    held.push_back(user);
  }
  return held;
}

int UserRegistry::Count() {
  std::lock_guard lock(lock_);
  return users_.count;
}

void EndConnection(Connection* user) {
  // The client sees the end at once; the descriptor itself is closed only once nothing holds it.
  user->Shutdown();
  LobbyUsers.Leave(user);
  user->CloseIfOpen();
  delete user;
}
