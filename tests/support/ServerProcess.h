// The server binary of this build, run for one test (see harness/ServerProcess.h). A wait that
// fails fails the test, and so does a server that ends on its own, does not stop cleanly at the
// end of the test, or writes a sanitizer report on its standard error.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "harness/ServerProcess.h"
#include "support/Client.h"

class ServerProcess : public harness::ServerProcess {
 public:
  // Starts it with "--port <free port>" and waits until a client may connect.
  ServerProcess();
  // Starts it with `arguments` after the program name, and returns at once (see
  // harness::ServerCommand for `inChild` and `environment`).
  explicit ServerProcess(std::vector<std::string> arguments, std::function<bool()> inChild = {},
                         std::vector<std::string> environment = {});
  // Unless the test saw it end: stops it as its operator would, and fails the test when it had
  // ended already or does not end with status 0. Then fails the test on a sanitizer report.
  ~ServerProcess() override;

  Client Connect() const { return Client::Connect(port()); }
  // A client that has logged in and read through the first lobby prompt.
  Client ConnectAndLogIn() const;

 protected:
  void Failed(const std::string& what) override;
};
