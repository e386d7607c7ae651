// The server process end to end: banner, console stop, and the log of a login.
#include <gtest/gtest.h>

#include "support/ServerProcess.h"

TEST(ServerTest, BannerNamesThePortAndEndsWithoutLineEnd) {
  ServerProcess server;
  const std::string output = server.Output();
  EXPECT_NE(output.find("telnet localhost " + std::to_string(server.port())), std::string::npos);
  EXPECT_NE(output.find("Server uses port " + std::to_string(server.port()) + ".\n"), std::string::npos);
  server.Console("0\n");
  EXPECT_EQ(server.WaitForExit(), 0);
  EXPECT_EQ(server.Output().substr(server.Output().size() - 19), "Ctrl+c exits server");
}
