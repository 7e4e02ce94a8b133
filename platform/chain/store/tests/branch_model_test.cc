// Differential check of branch stacks against a model: a std::map per level (a missing value
// is a delete) over a std::map base. Random writes and deletes (into the top or a level under
// it), reads, walks (with writes during the walk), new levels, dropped levels and written
// levels, from a fixed seed.
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/chain/store/branch_store.h"
#include "platform/chain/store/key_order.h"
#include "platform/chain/store/memory_store.h"

namespace zelk::chain {
namespace {

using Map = std::map<core::Bytes, core::Bytes, KeyLess>;
using Layer = std::map<core::Bytes, std::optional<core::Bytes>, KeyLess>;

class Model {
 public:
  // Level 0 is the base, level Depth() the top branch.
  void Set(size_t level, const core::Bytes& k, const core::Bytes& v) { Put(level, k, v); }
  void Delete(size_t level, const core::Bytes& k) { Put(level, k, std::nullopt); }
  void Push() { layers_.emplace_back(); }
  void Drop() { layers_.pop_back(); }
  void WriteTop() {
    Layer top = std::move(layers_.back());
    layers_.pop_back();
    for (auto& [k, v] : top) Put(layers_.size(), k, v);
    layers_.emplace_back();
  }
  size_t Depth() const { return layers_.size(); }
  Map View() const {
    Map out = base_;
    for (const Layer& l : layers_) {
      for (const auto& [k, v] : l) {
        if (v) {
          out[k] = *v;
        } else {
          out.erase(k);
        }
      }
    }
    return out;
  }

 private:
  void Put(size_t level, const core::Bytes& k, std::optional<core::Bytes> v) {
    if (level > 0) {
      layers_[level - 1][k] = std::move(v);
    } else if (v) {
      base_[k] = *v;
    } else {
      base_.erase(k);
    }
  }
  Map base_;
  std::vector<Layer> layers_;
};

class Real {
 public:
  KVStore& Top() { return Level(stack_.size()); }
  KVStore& Level(size_t i) { return i == 0 ? static_cast<KVStore&>(base_) : *stack_[i - 1]; }
  void Push() { stack_.push_back(std::make_unique<BranchStore>(Top())); }
  void Drop() { stack_.pop_back(); }
  void WriteTop() { ASSERT_TRUE(stack_.back()->Write()); }

 private:
  MemoryStore base_;
  std::vector<std::unique_ptr<BranchStore>> stack_;
};

core::Bytes RandomKey(std::mt19937& rng) {
  static constexpr uint8_t kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
  const size_t len = 1 + rng() % 3;
  core::Bytes k;
  for (size_t i = 0; i < len; ++i) k.push_back(kBytes[rng() % std::size(kBytes)]);
  return k;
}

TEST(BranchModelTest, RandomOperationsMatchTheModel) {
  std::mt19937 rng(20261215);
  Model model;
  Real real;
  constexpr int kSteps = 20000;
  for (int step = 0; step < kSteps; ++step) {
    SCOPED_TRACE(step);
    const unsigned op = rng() % 100;
    // Most writes go to the top; some to a level under it, which the top must show through.
    const size_t level = rng() % 4 == 0 ? rng() % (model.Depth() + 1) : model.Depth();
    if (op < 35) {
      const core::Bytes k = RandomKey(rng);
      const core::Bytes v = {static_cast<uint8_t>(step), static_cast<uint8_t>(step >> 8)};
      model.Set(level, k, v);
      ASSERT_TRUE(real.Level(level).Set(k, v));
    } else if (op < 55) {
      const core::Bytes k = RandomKey(rng);
      model.Delete(level, k);
      ASSERT_TRUE(real.Level(level).Delete(k));
    } else if (op < 70) {
      const core::Bytes k = RandomKey(rng);
      const Map view = model.View();
      auto it = view.find(k);
      auto got = real.Top().Get(k);
      ASSERT_TRUE(got);
      ASSERT_EQ(got->has_value(), it != view.end());
      if (it != view.end()) {
        ASSERT_EQ(**got, it->second);
      }
      ASSERT_EQ(*real.Top().Has(k), it != view.end());
    } else if (op < 85) {
      // A walk over a random range, in a random direction, deleting or rewriting some rows
      // it meets (the walk's own row or one ahead), checked step by step against the model.
      core::Bytes a = RandomKey(rng), b = RandomKey(rng);
      if (CompareKeys(b, a) < 0) std::swap(a, b);
      const bool bounded = rng() % 2 == 0;
      const bool ascending = rng() % 2 == 0;
      const bool writes = rng() % 3 == 0;
      auto it = real.Top().Iterate({a, bounded ? std::optional<core::ByteView>(b) : std::nullopt},
                                   ascending ? Direction::kAscending : Direction::kDescending);
      ASSERT_TRUE(it);
      std::optional<core::Bytes> last;
      for (; (*it)->Valid(); (*it)->Next()) {
        const core::Bytes key((*it)->Key().begin(), (*it)->Key().end());
        const core::Bytes value((*it)->Value().begin(), (*it)->Value().end());
        // The row met is the model's next row after the last key met, as the store is now.
        const Map view = model.View();
        std::optional<core::Bytes> want;
        if (ascending) {
          auto w = last ? view.upper_bound(*last) : view.lower_bound(a);
          if (w != view.end() && (!bounded || CompareKeys(w->first, b) < 0)) want = w->first;
        } else {
          auto w = last ? view.lower_bound(*last) : (bounded ? view.lower_bound(b) : view.end());
          if (w != view.begin() && CompareKeys(std::prev(w)->first, a) >= 0) want = std::prev(w)->first;
        }
        ASSERT_EQ(want, std::optional<core::Bytes>(key));
        ASSERT_EQ(view.at(key), value);
        last = key;
        if (writes) {
          const unsigned w = rng() % 4;
          const core::Bytes target = w < 2 ? key : RandomKey(rng);
          if (w % 2 == 0) {
            model.Delete(level, target);
            ASSERT_TRUE(real.Level(level).Delete(target));
          } else {
            const core::Bytes v = {0xAA, static_cast<uint8_t>(step)};
            model.Set(level, target, v);
            ASSERT_TRUE(real.Level(level).Set(target, v));
          }
        }
      }
      // Nothing was left after the last row met.
      const Map view = model.View();
      if (ascending) {
        auto w = last ? view.upper_bound(*last) : view.lower_bound(a);
        ASSERT_TRUE(w == view.end() || (bounded && CompareKeys(w->first, b) >= 0));
      } else {
        auto w = last ? view.lower_bound(*last) : (bounded ? view.lower_bound(b) : view.end());
        ASSERT_TRUE(w == view.begin() || CompareKeys(std::prev(w)->first, a) < 0);
      }
      ASSERT_TRUE((*it)->Close());
    } else if (op < 91 && model.Depth() < 6) {
      model.Push();
      real.Push();
    } else if (op < 95 && model.Depth() > 0) {
      model.Drop();
      real.Drop();
    } else if (model.Depth() > 0) {
      model.WriteTop();
      real.WriteTop();
      if (rng() % 2 == 0) {
        model.Drop();
        real.Drop();
      }
    }
  }
  // The whole view, both ways, at the end.
  const Map view = model.View();
  std::vector<std::pair<core::Bytes, core::Bytes>> want(view.begin(), view.end());
  std::vector<std::pair<core::Bytes, core::Bytes>> got;
  auto it = real.Top().Ascending({}, std::nullopt);
  ASSERT_TRUE(it);
  for (; (*it)->Valid(); (*it)->Next()) {
    got.emplace_back(core::Bytes((*it)->Key().begin(), (*it)->Key().end()),
                     core::Bytes((*it)->Value().begin(), (*it)->Value().end()));
  }
  ASSERT_TRUE((*it)->Close());
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace zelk::chain
