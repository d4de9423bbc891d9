/*
 * Checks the order SortMonitors produces over table-driven cases, and WideToUtf8 on empty, ASCII
 * and non-ASCII text.
 */
#include "monitors.h"

#include <gtest/gtest.h>

#include <map>

namespace orvan {
namespace {

struct OrderCase {
  const char* name;
  std::vector<std::pair<bool, int32_t>> monitors;  // primary, left edge; in enumeration order
  std::vector<int> expected;                       // enumeration positions in monitor order
};

class MonitorOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(MonitorOrderTest, PrimaryFirstThenByLeftEdge) {
  const OrderCase& c = GetParam();
  std::vector<MonitorEntry> entries;
  std::map<std::wstring, int32_t> left_edges;
  for (size_t i = 0; i < c.monitors.size(); ++i) {
    MonitorEntry e;
    // The device name holds the enumeration position, so the sorted order can be read back with
    // stoi and each entry's left edge looked up in the map.
    e.deviceName = std::to_wstring(i);
    e.primary = c.monitors[i].first;
    left_edges[e.deviceName] = c.monitors[i].second;
    entries.push_back(e);
  }
  // The left edge is looked up by deviceName, so it follows its entry through the sort instead of
  // staying at a position.
  SortMonitors(entries, [&](const MonitorEntry& m) { return left_edges.at(m.deviceName); });
  std::vector<int> order;
  for (const MonitorEntry& e : entries) order.push_back(std::stoi(e.deviceName));
  EXPECT_EQ(order, c.expected);
}

// In equal_edges_keep_enumeration_order, entry 2 is the primary and comes first. Entries 0, 1 and
// 3 all have edge 100, so the stable sort keeps them as 0, 1, 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorOrderTest,
    testing::Values(
        OrderCase{"none", {}, {}}, OrderCase{"one", {{true, 0}}, {0}},
        OrderCase{"primary_on_the_right", {{false, 0}, {true, 1920}}, {1, 0}},
        OrderCase{"primary_in_the_middle", {{false, 3840}, {true, 1920}, {false, 0}}, {1, 2, 0}},
        OrderCase{"negative_left_edge", {{true, 0}, {false, 1920}, {false, -2560}}, {0, 2, 1}},
        OrderCase{"equal_edges_keep_enumeration_order",
                  {{false, 100}, {false, 100}, {true, 50}, {false, 100}},
                  {2, 0, 1, 3}},
        OrderCase{"primary_left_of_everything", {{false, 10}, {true, -10}}, {1, 0}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(MonitorTextTest, WideToUtf8) {
  EXPECT_EQ(WideToUtf8(L""), "");
  EXPECT_EQ(WideToUtf8(L"\\\\.\\DISPLAY1"), "\\\\.\\DISPLAY1");
  // U+00C9 becomes two bytes and each CJK character three. The literal is split because a hex
  // escape is greedy and would otherwise take the following 'c' as a digit.
  EXPECT_EQ(WideToUtf8(L"\u00c9cran \u65e5\u672c"),
            "\xc3\x89"
            "cran \xe6\x97\xa5\xe6\x9c\xac");
}

}  // namespace
}  // namespace orvan
