#include "server/Log.h"

#include <syslog.h>

#include <cstdio>
#include <string>

#include "util/Text.h"

void Log(const char* text) {
  // A user's text in the log (a game name) must not work the operator's terminal.
  const std::string line = ReplaceControlCharacters(text);
  std::printf("%s\n", line.c_str());
  // Under a service manager or a test harness standard output is a pipe; the log must be live.
  std::fflush(stdout);
  syslog(LOG_DEBUG, "%s", line.c_str());
}
