// The users who entered the lobby, to whom chat goes. Chat walks a copy of the list, so no lock
// is kept across a send; each copy is a reference, let go as soon as its line is delivered.
#pragma once

#include <mutex>
#include <vector>

#include "net/Connection.h"
#include "util/ObjectList.h"

class UserRegistry {
 public:
  void Enter(ConnectionPtr user);
  void Leave(const ConnectionPtr& user);
  // All of them, under one hold of the lock.
  void Leave(const std::vector<ConnectionPtr>& users);
  // Every user but `sender`.
  std::vector<ConnectionPtr> AllBut(const Connection* sender);
  int Count();

 private:
  std::mutex lock_;
  ObjectList<ConnectionPtr> users_;  // guarded by lock_
};

// Never destroyed: threads that serve users may outlive the end of main.
extern UserRegistry& LobbyUsers;

// Ends a user for good: cuts the client off and takes the user out of the lobby. The descriptor
// is closed once the last reference goes.
void EndConnection(const ConnectionPtr& user);
// The same for many at once: chat holds the lobby's lock often, and a thread that ends one after
// another would wait behind it for each.
void EndConnections(const std::vector<ConnectionPtr>& users);
