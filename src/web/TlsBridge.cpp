#include "web/StreamBridge.h"

template void StartBridge(Lobby&, TlsStream, WebRequest, AddressSlot);
