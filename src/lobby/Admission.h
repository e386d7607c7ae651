// The front door: a chain of threads, one at a time waiting for the next client, each of which
// runs the login dialogue on its client and hands a welcomed user to the lobby talk.
#pragma once

class Connection;
class Socket;

// `listening` is the server's listening Socket.
void AcceptProc(Socket* listening);

// Asks for the login name; true when the accepted name was typed.
bool Login(Connection& connection);
