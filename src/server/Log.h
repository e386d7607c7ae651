// The server log: one line on standard output per event, and the same text to syslog.
#pragma once

void Log(const char* text);
