// The users who entered the lobby, to whom chat goes. Chat walks a held copy of the list, so
// no lock is kept across a send, and a user leaves only once no delivery can still reach them.
#pragma once

#include <mutex>
#include <vector>

#include "util/ObjectList.h"

class Connection;

class UserRegistry {
 public:
  void Enter(Connection* user);
  // Takes the user out of the list; returns once no other thread holds the Connection.
  void Leave(Connection* user);
  // Every user but `sender`, each held until the caller releases it.
  std::vector<Connection*> HoldAllBut(const Connection* sender);
  int Count();

 private:
  std::mutex lock_;
  ObjectList users_;  // guarded by lock_
};

// Never destroyed: threads that serve users may outlive the end of main.
extern UserRegistry& LobbyUsers;

// Takes the user out of the lobby, closes the socket and destroys the Connection.
void EndConnection(Connection* user);
