#include "lobby/LobbyUsers.h"

UserRegistry& LobbyUsers = *new UserRegistry;

void UserRegistry::Enter(ConnectionPtr user) {
  std::lock_guard lock(lock_);
  users_.Add(std::move(user));
}

void UserRegistry::Leave(const ConnectionPtr& user) {
  std::lock_guard lock(lock_);
  users_.Remove(users_.Find(user));
}

void UserRegistry::Leave(const std::vector<ConnectionPtr>& users) {
  std::lock_guard lock(lock_);
  for (const ConnectionPtr& user : users) users_.Remove(users_.Find(user));
}

std::vector<ConnectionPtr> UserRegistry::AllBut(const Connection* sender) {
  std::lock_guard lock(lock_);
  std::vector<ConnectionPtr> others;
  others.reserve(static_cast<size_t>(users_.count));
  for (auto* node = users_.head; node != nullptr; node = node->next) {
    if (node->item.get() != sender) others.push_back(node->item);
  }
  return others;
}

int UserRegistry::Count() {
  std::lock_guard lock(lock_);
  return users_.count;
}

void EndConnection(const ConnectionPtr& user) {
  user->Shutdown();
  LobbyUsers.Leave(user);
}

void EndConnections(const std::vector<ConnectionPtr>& users) {
  for (const ConnectionPtr& user : users) user->Shutdown();
  LobbyUsers.Leave(users);
}
