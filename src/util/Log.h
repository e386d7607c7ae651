// The server log: one line on standard output per event, and the same text to syslog.
#pragma once

#include <string>
#include <vector>

void Log(const char* text);

// The lines of one event, written together: no other thread's line comes between them.
void Log(const std::vector<std::string>& lines);
