#include "support/SocketPair.h"

#include <sys/socket.h>

#include "harness/Network.h"

SocketPair MakeSocketPair() {
  const harness::SocketEnds ends = harness::LoopbackPair();
  auto server = std::make_unique<Connection>();
  server->handle = ends.server;
  return SocketPair{std::move(server), Client(ends.client)};
}

void ShrinkBuffers(SocketPair& pair) {
  const int small = 4096;
  setsockopt(pair.server->handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}
