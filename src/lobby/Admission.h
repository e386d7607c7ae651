// The front door: a chain of threads, one at a time waiting for the next client, each of which
// runs the login dialogue on its client and hands a welcomed user to the lobby talk.
#pragma once

#include <netinet/in.h>

#include "net/AddressLimit.h"

class Connection;
class Socket;

// `listening` is the server's listening Socket.
void AcceptProc(Socket* listening);

// A place for one more connection from `peer` among those its address may have; the empty slot,
// logged ("Too many connections from ADDRESS"), when the address has its most already.
AddressSlot TakePlace(const sockaddr_in& peer);

// Admits a client that reached the server another way (the web page's bridge) exactly as an
// accepted one, on a thread of its own: `fd` is the server's end of its connection, `slot` the
// real client's place among its address's connections, taken when it connected. False when no
// thread could be started; `fd` is closed then.
bool AdmitConnected(int fd, AddressSlot slot);

// Asks for the login name; true when the accepted name was typed.
bool Login(Connection& connection);
