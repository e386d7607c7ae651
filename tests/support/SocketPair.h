// A Connection joined to a test Client over loopback TCP, for driving the socket layer and
// the game loop without the server process.
#pragma once

#include <memory>

#include "net/Connection.h"
#include "support/Client.h"

struct SocketPair {
  std::unique_ptr<Connection> server;  // heap, as the server's own users are
  Client client;
};

SocketPair MakeSocketPair();

// Shrinks the kernel's buffers of both ends so that a client that stops reading fills them fast.
void ShrinkBuffers(SocketPair& pair);
