// Every fixed size, time-out and name of the server, each defined once.
#pragma once

namespace limits {

constexpr int kDefaultPort = 23;             // telnet's own port
constexpr int kListenBacklog = 4096;         // connections the kernel queues before Accept; it caps
                                             // this at net.core.somaxconn
constexpr int kInputBufferSize = 1024;       // bytes a Connection holds that are not yet a line
constexpr int kSendTimeoutSeconds = 10;      // every message, prompt and echo
constexpr int kQueueBytes = 64 * 1024;       // bytes queued for a client past which it has failed
constexpr int kChatRunBytes = 16 * 1024;     // a paste's chat run is handed on once this long
constexpr int kLoginTimeoutSeconds = 10;     // wait for more of the login name
constexpr int kLoginDeadlineSeconds = 30;    // the whole login name, from its prompt on
constexpr int kLobbyTimeoutSeconds = 1800;   // wait for more of a lobby line
constexpr int kMoveTimeoutSeconds = 300;     // wait for more of a move line
constexpr int kLoginLineSize = 1000;         // destination of the login read
constexpr int kLobbyLineSize = 1024;         // destination of a lobby read
constexpr int kMoveLineSize = 10;            // destination of a move read: 7 characters at most
constexpr int kGameNameLength = 29;          // characters of a game name, without its NUL
constexpr int kShutdownPauseMs = 300;        // pause after the listening socket closes
constexpr int kAcceptBackoffMs = 100;        // pause before accepting again when descriptors ran out
constexpr int kMostPerAddress = 32;          // connections at once from one client address
constexpr int kLogQueueLines = 8192;         // log lines that wait for a stalled output; more are dropped
constexpr const char* kLoginName = "tulip";  // the one name that is let in

constexpr int kWebHeaderBytes = 8 * 1024;  // an HTTP request's header, request line included
constexpr int kWebHeaderSeconds = 10;      // for the whole header of an HTTP request to arrive
constexpr int kWebWriteSeconds = 10;       // for an HTTP response to go out
constexpr int kWebMessageBytes = 1024;     // one WebSocket message from a browser
constexpr int kWebIdleSeconds = 60;        // a WebSocket that answers no ping within it is closed
constexpr int kWebThreads = 4;             // threads that carry every HTTP and WebSocket connection
constexpr int kWebBridgeChunk = 4096;      // bytes of the server's output read into one message

}  // namespace limits
