// Cases that the chaos soak found, end to end against the server binary: what a client that
// stops reading may cost the others.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/Client.h"
#include "support/ServerProcess.h"

using namespace std::chrono_literals;

namespace {

// Receives on `fd` until `text` has come `times` times or `limit` has passed; true when it did.
bool Receive(int fd, const std::string& text, std::chrono::milliseconds limit, int times = 1) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int found = 0;
  size_t searched = 0;
  while (found < times && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 10) <= 0) continue;
    char chunk[65536];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    received.append(chunk, static_cast<size_t>(n));
    for (size_t at; (at = received.find(text, searched)) != std::string::npos; searched = at + text.size())
      ++found;
  }
  return found >= times;
}

void Drain(int fd) {
  char chunk[65536];
  while (recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
  }
}

// Chats long lines, a batch at a time, until the server stops answering the sender: a delivery
// to a client that does not read is then waiting for room. True when that happened.
bool ChatUntilDeliveryBlocks(Client& sender, Client& reader) {
  constexpr int kBatch = 50;
  std::string batch;
  for (int i = 0; i < kBatch; ++i) batch += std::string(1000, 'x') + "\r\n";
  for (int i = 0; i < 400; ++i) {
    sender.Send(batch);
    if (!Receive(sender.fd(), "% ", 2s, kBatch)) return true;
    Drain(reader.fd());
  }
  return false;
}

}  // namespace

// A user who quits while another user's chat line waits to reach a client that stopped reading:
// the quitter is told good bye and disconnected at once, not when that delivery gives up.
TEST(SoakRegressionTest, QuitIsNotHeldUpByADeliveryToAClientThatStoppedReading) {
  ServerProcess server;
  Client stuck = Client::ConnectWithSmallReceiveBuffer(server.port());
  stuck.LogIn();
  Client sender = server.ConnectAndLogIn();
  Client quitter = server.ConnectAndLogIn();
  ASSERT_TRUE(ChatUntilDeliveryBlocks(sender, quitter));

  quitter.ReadAvailable(0ms);
  quitter.SendLine("quit");
  quitter.ReadUntil("Good bye\r\n");
  // Well within the 10 s that the blocked delivery may still wait.
  EXPECT_TRUE(quitter.WaitForClose(3s)) << "the quitter stayed connected while another delivery waited";
}
