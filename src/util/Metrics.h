// Counters for the operator's metrics page: log lines counted by their text as they are logged
// (each failure text, and every accepted connection), and the web sessions open now.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace metrics {

inline constexpr std::string_view kConnectionAccepted = "Connection accepted";

// The texts CountLogLine counts: the accepted connection first, then every failure text.
inline constexpr std::array<std::string_view, 15> kCountedLines = {
    kConnectionAccepted,
    "Create",
    "Bind",
    "Listen",
    "Accept",
    "Close",
    "Send",
    "Send timeout",
    "Receive",
    "Receive timeout",
    "ReadHeaderLine",
    "ReadHeaderLine::write",
    "Unable to start AcceptProc",
    "Unable to start GameLoop",
    "Unable to start the watch of ended games",
};

// Counts `text` when it is one of kCountedLines; any other text is left alone.
void CountLogLine(std::string_view text);
// How often kCountedLines[index] has been logged.
uint64_t LoggedCount(std::size_t index);

extern std::atomic<int64_t> WebSessionsOpen;

}  // namespace metrics
