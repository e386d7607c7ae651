#include "lobby/Admission.h"

#include <string>
#include <string_view>

#include "games/Events.h"
#include "lobby/Lobby.h"
#include "lobby/Talk.h"
#include "util/Limits.h"
#include "util/Text.h"

namespace {

using Clock = Connection::Clock;

void AcceptProc(Lobby& lobby, Socket& listening);

std::string ServerFullLine() { return std::string(kServerFull) + "\r\n"; }

// Reads the PROXY header with which trusted `proxy` names its client, and gives the connection
// that client's place (the proxy's own when the header names nobody); false, logged, when the
// header is not valid or that client has its most connections already, or the server is full,
// which the client is told as if it had connected directly.
bool PlaceProxiedClient(Lobby& lobby, Connection& connection, const IpAddress& proxy) {
  const ProxyHeader header = connection.TakeProxyHeader(Clock::now() + lobby.config().proxyHeaderWait);
  if (header.outcome != ProxyHeader::Outcome::kComplete) {
    lobby.log().Write("Connection from trusted proxy " + proxy.Text() + " closed: " + header.reason);
    return false;
  }
  AddressSlot slot = TakePlace(lobby, header.client.value_or(proxy), kTelnetDescriptors);
  if (slot.refusal() == AddressSlot::Refusal::kServerFull) connection.Refuse(ServerFullLine());
  if (!slot) return false;
  connection.HoldPlace(std::move(slot));
  return true;
}

// Waits until a client connects and another thread waits in its place; null at shutdown.
// A failed accept or a thread that cannot be started costs one client, never admission itself.
// A client from an address that has its most connections already, or past the cap on all, is
// closed before any thread is spent on it; past the cap, it is told so first. A trusted proxy's
// connection is counted by the client it names, and closed when it names none validly.
ConnectionPtr AcceptNextClient(Lobby& lobby, Socket& listening) {
  for (;;) {
    Socket client;
    sockaddr_storage address{};
    try {
      if (!listening.Accept(client, address)) return nullptr;
    } catch (const Failure& failure) {
      lobby.Report(failure);
      continue;
    }
    const auto peer = IpAddress::OfPeer(reinterpret_cast<const sockaddr&>(address));
    if (!peer) continue;  // the listeners are TCP over IPv4 and IPv6 only
    AddressSlot slot = TakePeerPlace(lobby, *peer, kTelnetDescriptors);
    if (slot.refusal() == AddressSlot::Refusal::kServerFull) SendRefusal(client.handle(), ServerFullLine());
    if (slot.refusal() != AddressSlot::Refusal::kNone) continue;
    const bool proxied = !slot;
    if (lobby.threads().Start([&lobby, &listening] { AcceptProc(lobby, listening); })) {
      ConnectionPtr connection = lobby.Admit(std::move(client), std::move(slot));
      if (connection != nullptr && proxied && !PlaceProxiedClient(lobby, *connection, *peer)) {
        lobby.End(*connection, EndReason());
        return nullptr;
      }
      return connection;
    }
    lobby.Report(Event::kAcceptProcNotStarted);
  }
}

void Admit(Lobby& lobby, const ConnectionPtr& client) {
  if (!Login(*client, lobby.config())) {
    client->WriteLine("Sorry, members only");
    lobby.End(*client, EndReason());
    return;
  }
  client->SendAll(TextThenEvent(*client, "Welcome to the club.\r\n",
                                [&] { return events::LobbySession(lobby.config().rules); }));
  // With no thread to spare, the welcomed user is served by this thread, which is done otherwise.
  if (!lobby.threads().Start([&lobby, client] { TalkProc(lobby, client); })) TalkProc(lobby, client);
}

// Logs the client in and hands a welcomed user to the lobby; a failure costs this client only.
void AdmitAccepted(Lobby& lobby, const ConnectionPtr& client) {
  lobby.Report(Event::kConnectionAccepted);
  try {
    Admit(lobby, client);
  } catch (...) {
    lobby.End(*client, EndReason::OfCurrentException());
  }
}

void AcceptProc(Lobby& lobby, Socket& listening) {
  ConnectionPtr client;
  try {
    client = AcceptNextClient(lobby, listening);
  } catch (...) {
    lobby.Report(EndReason::OfCurrentException());
  }
  if (client != nullptr) AdmitAccepted(lobby, client);
}

}  // namespace

bool StartAdmission(Lobby& lobby, Socket& listening) {
  if (lobby.threads().Start([&lobby, &listening] { AcceptProc(lobby, listening); })) return true;
  lobby.Report(Event::kAcceptProcNotStarted);
  return false;
}

AddressSlot TakePlace(Lobby& lobby, const IpAddress& client, int descriptors) {
  AddressSlot slot = lobby.addressLimit().Take(client, descriptors);
  if (slot.refusal() == AddressSlot::Refusal::kAddressFull)
    lobby.log().Write("Too many connections from " + client.Text());
  if (slot.refusal() == AddressSlot::Refusal::kServerFull)
    lobby.log().Write("Server full: refused " + client.Text());
  return slot;
}

AddressSlot TakePeerPlace(Lobby& lobby, const IpAddress& peer, int descriptors) {
  if (AnyContains(lobby.config().trustedProxies, peer)) return AddressSlot();
  return TakePlace(lobby, peer, descriptors);
}

bool AdmitConnected(Lobby& lobby, Socket socket) {
  const ConnectionPtr client = lobby.Admit(std::move(socket), AddressSlot(), ClientKind::kWebPage);
  if (client == nullptr) return false;
  if (lobby.threads().Start([&lobby, client] { AdmitAccepted(lobby, client); })) return true;
  lobby.Report(Event::kAcceptProcNotStarted);
  lobby.End(*client, EndReason());
  return false;
}

bool Login(Connection& connection, const Config& config) {
  // A client that sends a byte now and then, or telnet commands only, must not stay for ever.
  const auto deadline = Connection::Clock::now() + config.loginDeadline;
  static const std::string prompt =
      std::string("Enter your login name (only \"") + limits::kLoginName + "\" works): ";
  connection.SendAll(TextThenEvent(connection, prompt,
                                   [&] { return events::LoginSession(limits::kLoginName, config.rules); }));
  const std::string line = connection.ReadLine(limits::kLoginLineSize, config.loginWait, deadline);
  return EqualsIgnoringCase(line, limits::kLoginName);
}
