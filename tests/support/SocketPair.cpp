#include "support/SocketPair.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

SocketPair MakeSocketPair() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(listener, 1), 0);
  EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto server = std::make_unique<Connection>();
  server->handle = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(server->handle, 0);
  close(listener);
  return SocketPair{std::move(server), Client(client)};
}

void ShrinkBuffers(SocketPair& pair) {
  const int small = 4096;
  setsockopt(pair.server->handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}
