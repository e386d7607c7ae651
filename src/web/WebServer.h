// The web front door: an HTTP listener on a port of its own that serves the page, the games as
// JSON (/games) and the metrics (/metrics), and turns each WebSocket (/ws) into one more client
// of admission. A few threads of its own carry every HTTP and WebSocket connection.
#pragma once

// Listens on `port` on every IPv4 interface and starts serving; false, with the failure printed
// on standard output, when it cannot listen or start its threads.
bool StartWebServer(int port);

// Stops taking new connections; those already open go on.
void StopWebServer();
