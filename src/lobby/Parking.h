// Keeps the connections of ended games until their clients go: nothing reads them as lines,
// what the client types is dropped, and a closed or failed connection is ended and let go.
#pragma once

#include "net/Connection.h"

void ParkConnection(ConnectionPtr connection);
