#include "util/Metrics.h"

namespace metrics {

namespace {

std::array<std::atomic<uint64_t>, kCountedLines.size()> counts{};

}  // namespace

std::atomic<int64_t> WebSessionsOpen{0};

void CountLogLine(std::string_view text) {
  for (std::size_t i = 0; i < kCountedLines.size(); ++i) {
    if (kCountedLines[i] == text) {
      counts[i].fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}

uint64_t LoggedCount(std::size_t index) { return counts[index].load(std::memory_order_relaxed); }

}  // namespace metrics
