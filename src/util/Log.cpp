#include "util/Log.h"

#include <syslog.h>

#include <cstdio>

#include "util/Metrics.h"

// Takes no memory of its own: it also logs the failure of an allocation.
void Log(const char* text) {
  metrics::CountLogLine(text);
  std::printf("%s\n", text);
  // Under a service manager or a test harness standard output is a pipe; the log must be live.
  std::fflush(stdout);
  syslog(LOG_DEBUG, "%s", text);
}

void Log(const std::vector<std::string>& lines) {
  flockfile(stdout);
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  funlockfile(stdout);
  for (const std::string& line : lines) syslog(LOG_DEBUG, "%s", line.c_str());
}
