// One thread that watches the connections nobody reads as lines: waiting creators and watchers,
// only for their client's hang-up (what they type stays unread), and the connections of ended
// games, whose input is dropped. A connection whose client has gone, or that was shut down, is
// ended at once and let go.
#pragma once

#include <functional>

#include "net/Connection.h"

// Takes a connection whose client has gone out of where it stood, just before its end.
using LeaveAction = std::function<void(const ConnectionPtr&)>;

// Watches `connection` without reading it until its client hangs up or it is shut down; then
// `leave` runs on the watch's thread and the connection is ended. It replaces any earlier watch
// of the connection. False when no thread could be had for the watch: nothing is watched then.
[[nodiscard]] bool WatchForHangUp(ConnectionPtr connection, LeaveAction leave);
// The connection has a reader again: the watch lets it go.
void StopWatching(ConnectionPtr connection);
// Keeps the connection of an ended game until its client goes; it replaces any earlier watch.
void ParkConnection(ConnectionPtr connection);
