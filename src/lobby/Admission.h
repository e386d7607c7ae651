// The front door: a chain of threads, one at a time waiting for the next client, each of which
// runs the login dialogue on its client and hands a welcomed user to the lobby talk.
#pragma once

#include <netinet/in.h>

class Connection;
class Socket;

// `listening` is the server's listening Socket.
void AcceptProc(Socket* listening);

// Admits a client that reached the server another way (the web page's bridge) exactly as an
// accepted one, on a thread of its own: `fd` is the server's end of its connection, `peer` the
// real client's address, by which the limit per address counts it. False when that address has
// its most connections already or no thread could be started; `fd` is closed then.
bool AdmitConnected(int fd, const sockaddr_in& peer);

// Asks for the login name; true when the accepted name was typed.
bool Login(Connection& connection);
