// The few texts of the server that a harness waits for before the real work starts: the end of
// its banner, its login dialogue and the lobby's prompt.
#pragma once

#include <string_view>

namespace harness {

inline constexpr std::string_view kBannerEnd = "Ctrl+c exits server";  // no line end follows it
inline constexpr std::string_view kLoginPromptEnd = "works): ";
inline constexpr std::string_view kLoginName = "tulip";
inline constexpr std::string_view kLobbyPrompt = "% ";

}  // namespace harness
