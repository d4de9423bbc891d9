/*
 * Puts monitor lists into monitor order and picks one monitor by its position in a fresh
 * enumeration. MonitorAt does no sorting of its own and counts on EnumerateMonitors returning the
 * list already in that order.
 */
#include "monitors.h"

#include <algorithm>

namespace orvan {

void SortMonitors(std::vector<MonitorEntry>& monitors,
                  const std::function<int32_t(const MonitorEntry&)>& leftEdge) {
  std::stable_sort(monitors.begin(), monitors.end(),
                   [&leftEdge](const MonitorEntry& a, const MonitorEntry& b) {
                     // Returning a.primary puts a primary before a non-primary, so the left edge
                     // only decides between two entries of the same kind.
                     if (a.primary != b.primary) return a.primary;
                     return leftEdge(a) < leftEdge(b);
                   });
}

bool MonitorAt(int32_t index, MonitorEntry& out) {
  std::vector<MonitorEntry> monitors = EnumerateMonitors();
  if (index < 0 || static_cast<size_t>(index) >= monitors.size()) return false;
  out = std::move(monitors[static_cast<size_t>(index)]);
  return true;
}

}  // namespace orvan
