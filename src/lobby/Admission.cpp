#include "lobby/Admission.h"

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <string>

#include "lobby/Talk.h"
#include "net/AddressLimit.h"
#include "util/Limits.h"
#include "util/Log.h"
#include "util/Text.h"
#include "util/Thread.h"

namespace {

// Never destroyed: admission threads may still be logging a user in while the process ends.
const std::string& LoginPrompt() {
  static const auto& prompt =
      *new std::string(std::string("Enter your login name (only \"") + limits::kLoginName + "\" works): ");
  return prompt;
}

std::string AddressText(const sockaddr_in& peer) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return text;
}

// Waits until a client connects and another thread waits in its place; false at shutdown.
// A failed accept or a thread that cannot be started costs one client, never admission itself.
// A client from an address that has its most connections already is closed before any thread
// is spent on it.
bool AcceptNextClient(Socket& listening, Connection& client) {
  for (;;) {
    sockaddr_in peer{};
    try {
      if (!listening.Accept(client, peer)) return false;
    } catch (const Failure& failure) {
      Log(failure.Text());
      continue;
    }
    AddressSlot slot = TakePlace(peer);
    if (!slot) {
      client.CloseIfOpen();
      continue;
    }
    if (StartThread([&listening] { AcceptProc(&listening); })) {
      client.addressSlot = std::move(slot);
      return true;
    }
    Log("Unable to start AcceptProc");
    client.CloseIfOpen();
  }
}

void Admit(Connection& client) {
  if (!Login(client)) {
    client.WriteLine("Sorry, members only");
    client.Close();
    return;
  }
  client.WriteLine("Welcome to the club.");
  auto user = std::make_shared<Connection>(std::move(client));
  // With no thread to spare, the welcomed user is served by this thread, which is done otherwise.
  if (!StartThread([user] { TalkProc(user); })) TalkProc(user);
}

// Logs the client in and hands a welcomed user to the lobby; a failure costs this client only.
void AdmitAccepted(Connection& client) {
  Log("Connection accepted");
  try {
    Admit(client);
  } catch (...) {
    LogCaughtException();
  }
}

}  // namespace

AddressSlot TakePlace(const sockaddr_in& peer) {
  AddressSlot slot = ConnectionsPerAddress.Take(reinterpret_cast<const sockaddr&>(peer));
  if (!slot) Log(("Too many connections from " + AddressText(peer)).c_str());
  return slot;
}

void AcceptProc(Socket* listening) {
  // On the heap, so that this thread's frames stay shallow: a later thread may reuse its stack,
  // with every page this one touched.
  const auto client = std::make_unique<Connection>();
  bool accepted = false;
  try {
    accepted = AcceptNextClient(*listening, *client);
  } catch (...) {
    LogCaughtException();
  }
  if (accepted) AdmitAccepted(*client);
}

bool AdmitConnected(int fd, AddressSlot slot) {
  auto client = std::make_shared<Connection>();
  client->handle = fd;
  client->addressSlot = std::move(slot);
  if (StartThread([client] { AdmitAccepted(*client); })) return true;
  Log("Unable to start AcceptProc");
  return false;
}

bool Login(Connection& connection) {
  // A client that sends a byte now and then, or telnet commands only, must not stay for ever.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(limits::kLoginDeadlineSeconds);
  const std::string& prompt = LoginPrompt();
  connection.SendAll(prompt.data(), static_cast<int>(prompt.size()), limits::kSendTimeoutSeconds);
  char line[limits::kLoginLineSize];
  connection.ReadHeaderLine(line, sizeof line, limits::kLoginTimeoutSeconds, deadline);
  if (!EqualsIgnoringCase(line, limits::kLoginName)) return false;
  connection.flags |= Connection::kLoggedIn;
  return true;
}
