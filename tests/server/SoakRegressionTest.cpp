// Cases that the chaos soak found, end to end against the server binary: what a client that
// stops reading may cost the others.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/Client.h"
#include "support/ServerProcess.h"

using namespace std::chrono_literals;

namespace {

// Chats long lines, a batch at a time, until the server stops answering the sender: a delivery
// to a client that does not read is then waiting for room. True when that happened.
bool ChatUntilDeliveryBlocks(Client& sender, Client& reader) {
  constexpr int kBatch = 50;
  std::string batch;
  for (int i = 0; i < kBatch; ++i) batch += std::string(1000, 'x') + "\r\n";
  for (int i = 0; i < 400; ++i) {
    sender.Send(batch);
    for (int prompts = 0; prompts < kBatch; ++prompts) {
      if (sender.ReadUntilFirstOf({"% "}, 2s) < 0) return true;
    }
    reader.ReadAvailable(0ms);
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
