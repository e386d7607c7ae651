#include "web/StreamBridge.h"

template void StartBridge(Lobby&, PlainStream, WebRequest, AddressSlot);
