/*
 * Checks the two sort orders, for download records by update time and for nodes by score, with
 * inputs that include ties and values that do not compare normally.
 */
#include "clients/desktop/src/downloads/records/orderings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zelk::desktop::downloads {
namespace {

using nlohmann::ordered_json;

TEST(OrderingsTest, ListIsNewestFirstAndStable) {
  std::vector<ordered_json> records = {
      ordered_json::parse(R"({"updatedAt":5,"n":1})"), ordered_json::parse(R"({"n":2})"),
      ordered_json::parse(R"({"updatedAt":9,"n":3})"), ordered_json::parse(R"({"updatedAt":5,"n":4})"),
      ordered_json::parse(R"({"updatedAt":1.5e12,"n":5})"), ordered_json::parse("7")};
  SortDownloadsByUpdatedAt(records);
  std::vector<int> order;
  for (const auto& r : records) order.push_back(r.is_object() ? r["n"].get<int>() : 0);
  // 1.5e12 is a floating-point number and ranks like a missing time, so 2, 5 and the bare 7 come
  // last in their input order.
  EXPECT_EQ(order, (std::vector<int>{3, 1, 4, 2, 5, 0}));
}

TEST(OrderingsTest, NodesRankByTotalOrderOfTheirScores) {
  struct Node {
    double score;
    int id;
  };
  std::vector<Node> nodes = {{2.5, 1}, {-0.0, 2}, {0.0, 3}, {2.5, 4}, {INFINITY, 5}, {-NAN, 6}};
  RankNodesByScore(nodes, [](const Node& n) { return n.score; });
  std::vector<int> order;
  for (const auto& n : nodes) order.push_back(n.id);
  // The negative NaN sorts first and -0.0 before 0.0; the equal scores of 1 and 4 keep their
  // order.
  EXPECT_EQ(order, (std::vector<int>{6, 2, 3, 1, 4, 5}));
}

}  // namespace
}  // namespace zelk::desktop::downloads
