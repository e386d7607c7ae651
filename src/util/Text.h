// Small text helpers: ASCII case-insensitive comparison, splitting a line into words, and a copy
// of a user's text that a terminal shows without acting on it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The first `most` words of `line`, split at blank, tab, vertical tab, form feed, CR and LF.
std::vector<std::string_view> SplitWords(std::string_view line, std::size_t most);

// `text` with every control character but tab (bytes 0 to 31 and 127) as '?', so that another
// user's text cannot move a terminal's cursor, clear its screen or set its title.
std::string ReplaceControlCharacters(std::string_view text);
