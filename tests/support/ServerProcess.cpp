#include "support/ServerProcess.h"

#include <gtest/gtest.h>

#include "harness/Network.h"

ServerProcess::ServerProcess() : ServerProcess({"--port", std::to_string(harness::FreePort())}) {
  WaitUntilServing();
}

ServerProcess::ServerProcess(std::vector<std::string> arguments, std::function<bool()> inChild,
                             std::vector<std::string> environment)
    : harness::ServerProcess({.binary = CLUBHOUSE_BINARY,
                              .arguments = std::move(arguments),
                              .environment = std::move(environment),
                              .inChild = std::move(inChild)}) {}

ServerProcess::~ServerProcess() {
  // A server that nobody stopped must still be running, and stop as it should: a crash that
  // no client noticed, or one at the stop, fails the test in every build, not only under a
  // sanitizer.
  if (exitStatus() < 0) {
    if (IsRunning()) {
      EXPECT_EQ(Stop(std::chrono::seconds(5)), 0) << "the server did not stop cleanly (-1: not within 5 s)";
    } else {
      ADD_FAILURE() << "the server ended during the test, unseen, with status " << exitStatus();
    }
  }
  if (!harness::SanitizerReports(Errors()).empty()) {
    ADD_FAILURE() << "the server reported faults on standard error:\n" << Errors();
  }
}

Client ServerProcess::ConnectAndLogIn() const {
  Client client = Connect();
  client.LogIn();
  return client;
}

void ServerProcess::Failed(const std::string& what) { ADD_FAILURE() << what; }
