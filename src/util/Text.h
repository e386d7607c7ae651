// Small text helpers: ASCII case-insensitive comparison and splitting a line into words.
#pragma once

#include <string_view>
#include <vector>

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The first `most` words of `line`, split at blank, tab, vertical tab, form feed, CR and LF.
std::vector<std::string_view> SplitWords(std::string_view line, std::size_t most);
