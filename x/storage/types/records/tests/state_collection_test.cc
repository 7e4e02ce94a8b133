/*
 * Checks the collection and record codecs and the record ID hash. Rule tables alter a valid value,
 * encode it and expect either a given width and an equal copy after decoding, or an exact error
 * text. Decode tests feed hand-made or edited bytes to show that the width is tested before the
 * field rules. Random round trips draw lengths up to the caps, and the last test ties RecordID to
 * its tagged list of parts.
 */
#include "x/storage/types/records/state_collection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/types/records/record_id.h"
#include "x/storage/types/records/state_record.h"
#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using testing::ErrText;
using testing::Rand;

// A baseline that passes the rules, with a 6-byte name and an 11-byte description. Updated equals
// created, which is the earliest value allowed.
Collection ValidCollection() {
  Collection c;
  c.SchemaVersion = 2;
  c.Owner.fill(0xAB);
  c.Name = "photos";
  c.Description = "summer 2026";
  c.CreatedAtUnix = 1000;
  c.UpdatedAtUnix = 1000;
  return c;
}

TEST(CollectionTest, RulesTable) {
  struct Case {
    std::string name;
    std::function<void(Collection&)> change;
    std::string want;
    size_t width = 0;
  };
  // The head is 44 bytes: version 2, owner 20, two times of 8, name length 2 and description
  // length 4. The limits are therefore 44 + 1 = 45 and 44 + 128 + 4096 = 4268. Width counts bytes,
  // not characters: the multi-byte name has 5 characters but adds 10. The invalid texts are a lone
  // continuation byte, an encoded surrogate, an overlong form and a sequence cut short.
  const std::vector<Case> cases = {
      {"smallest",
       [](Collection& c) {
         c.Name = "x";
         c.Description.clear();
       },
       "", 45},
      {"largest",
       [](Collection& c) {
         c.Name = std::string(128, 'n');
         c.Description = std::string(4096, 'd');
       },
       "", 4268},
      {"multi-byte UTF-8", [](Collection& c) { c.Name = "\xC3\xA9t\xC3\xA9 \xF0\x9F\x93\xB7"; }, "",
       44 + 10 + 11},
      {"updated after created", [](Collection& c) { c.UpdatedAtUnix = 1001; }, "", 44 + 6 + 11},
      {"schema 1", [](Collection& c) { c.SchemaVersion = 1; },
       "collection schema version 1, want 2"},
      {"zero owner", [](Collection& c) { c.Owner = {}; }, "collection owner is zero"},
      {"empty name", [](Collection& c) { c.Name.clear(); },
       "collection name is empty, oversized, or invalid UTF-8"},
      {"name 129", [](Collection& c) { c.Name = std::string(129, 'n'); },
       "collection name is empty, oversized, or invalid UTF-8"},
      {"name 0x80", [](Collection& c) { c.Name = "\x80"; },
       "collection name is empty, oversized, or invalid UTF-8"},
      {"name surrogate", [](Collection& c) { c.Name = "\xED\xA0\x80"; },
       "collection name is empty, oversized, or invalid UTF-8"},
      {"name overlong", [](Collection& c) { c.Name = "\xC0\xAF"; },
       "collection name is empty, oversized, or invalid UTF-8"},
      {"description 4097", [](Collection& c) { c.Description = std::string(4097, 'd'); },
       "collection description is oversized or invalid UTF-8"},
      {"description cut sequence", [](Collection& c) { c.Description = "ok \xE2\x82"; },
       "collection description is oversized or invalid UTF-8"},
      {"created 0", [](Collection& c) { c.CreatedAtUnix = c.UpdatedAtUnix = 0; },
       "collection timestamps are invalid"},
      {"updated before created", [](Collection& c) { c.UpdatedAtUnix = 999; },
       "collection timestamps are invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Collection col = ValidCollection();
    c.change(col);
    auto encoded = EncodeCollection(col);
    if (c.want.empty()) {
      ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
      EXPECT_EQ(encoded->size(), c.width);
      auto decoded = DecodeCollection(*encoded);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
      EXPECT_EQ(*decoded, col);
    } else {
      EXPECT_EQ(ErrText(encoded), c.want);
      // The standalone validator must give the same text as the encoder, so the two cannot drift
      // apart unnoticed.
      EXPECT_EQ(ErrText(validateCollection(col)), c.want);
    }
  }
}

// A collection value written by hand: the head with the given lengths, then `body`.
core::Bytes CollectionValue(uint16_t version, uint16_t n, uint32_t d, size_t body) {
  // The body size is independent of the declared lengths n and d, so a caller can build values
  // whose total contradicts the head. Integers are written big-endian, and the owner is nonzero so
  // that it passes the rules.
  core::Bytes v = {static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version)};
  v.resize(22, 0x01);  // owner
  v.resize(29, 0);     // created 1
  v.push_back(1);
  v.resize(37, 0);  // updated 1
  v.push_back(1);
  v.push_back(static_cast<uint8_t>(n >> 8));
  v.push_back(static_cast<uint8_t>(n));
  // Writes d from its top byte down: 4097 becomes 0, 0, 16, 1.
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(d >> s));
  v.resize(v.size() + body, 'a');
  return v;
}

TEST(CollectionTest, DecodeChecksWidthBeforeRules) {
  // The width test covers the caps as well as the total: a 129-byte name gives 44 + 129 = 173,
  // which agrees with the head, yet it is refused as a width error. With lengths 4 and 2 the total
  // must be 50, so 51 and 49 fail. A wrong version gets its own message once the widths agree.
  struct Case {
    std::string name;
    core::Bytes value;
    std::string want;
  } cases[] = {
      {"43 bytes", core::Bytes(43, 0), "truncated canonical value"},
      {"empty", {}, "truncated canonical value"},
      {"44 bytes, no name", CollectionValue(2, 0, 0, 0),
       "collection name is empty, oversized, or invalid UTF-8"},
      {"declares 129", CollectionValue(2, 129, 0, 129), "invalid collection value width 173"},
      {"declares 4097", CollectionValue(2, 1, 4097, 4098), "invalid collection value width 4142"},
      {"one byte more than declared", CollectionValue(2, 4, 2, 7),
       "invalid collection value width 51"},
      {"one byte less than declared", CollectionValue(2, 4, 2, 5),
       "invalid collection value width 49"},
      {"version 1, consistent widths", CollectionValue(1, 4, 2, 6),
       "collection schema version 1, want 2"},
      {"valid", CollectionValue(2, 4, 2, 6), "<ok>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ErrText gives "<ok>" for a success, so one comparison serves both outcomes.
    EXPECT_EQ(ErrText(DecodeCollection(c.value)), c.want);
  }
  auto ok = DecodeCollection(CollectionValue(2, 4, 2, 6));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->Name, "aaaa");
  EXPECT_EQ(ok->Description, "aa");
  EXPECT_EQ(ok->CreatedAtUnix, 1);
}

// Sets only what the rules demand. The remaining hashes, the kind and the key keep their defaults,
// which the first table row expects to be accepted.
Record ValidRecord() {
  Record r;
  r.SchemaVersion = 2;
  r.CollectionID.fill(1);
  r.Owner.fill(2);
  r.IntentID.fill(3);
  r.CreatedAtUnix = 5;
  return r;
}

TEST(RecordTest, RulesTable) {
  struct Case {
    std::string name;
    std::function<void(Record&)> change;
    std::string want;
    size_t width = 0;
  };
  // 228 fixed bytes plus a 64-byte kind and a 512-byte key make 804. Unlike a collection name,
  // kind and key may be empty. The bytes F4 90 80 80 would encode U+110000, one past the last code
  // point.
  const std::vector<Case> cases = {
      {"empty kind and key, zero roots", [](Record&) {}, "", 228},
      {"largest",
       [](Record& r) {
         r.Kind = std::string(64, 'k');
         r.Key = std::string(512, 'y');
         r.DealID.fill(4);
         r.ParentRecord.fill(5);
         r.FileRoot.fill(6);
         r.ManifestRoot.fill(7);
       },
       "", 804},
      {"schema 3", [](Record& r) { r.SchemaVersion = 3; }, "record schema version 3, want 2"},
      {"zero collection", [](Record& r) { r.CollectionID = {}; },
       "record collection, intent, and owner must be nonzero"},
      {"zero intent", [](Record& r) { r.IntentID = {}; },
       "record collection, intent, and owner must be nonzero"},
      {"zero owner", [](Record& r) { r.Owner = {}; },
       "record collection, intent, and owner must be nonzero"},
      {"kind 65", [](Record& r) { r.Kind = std::string(65, 'k'); },
       "record kind is oversized or invalid UTF-8"},
      {"kind invalid", [](Record& r) { r.Kind = "\xFF"; },
       "record kind is oversized or invalid UTF-8"},
      {"key 513", [](Record& r) { r.Key = std::string(513, 'y'); },
       "record key is oversized or invalid UTF-8"},
      {"key above U+10FFFF", [](Record& r) { r.Key = "\xF4\x90\x80\x80"; },
       "record key is oversized or invalid UTF-8"},
      {"created 0", [](Record& r) { r.CreatedAtUnix = 0; },
       "record creation time must be positive"},
      {"created negative", [](Record& r) { r.CreatedAtUnix = -1; },
       "record creation time must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record rec = ValidRecord();
    c.change(rec);
    auto encoded = EncodeRecord(rec);
    if (c.want.empty()) {
      ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
      EXPECT_EQ(encoded->size(), c.width);
      auto decoded = DecodeRecord(*encoded);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
      EXPECT_EQ(*decoded, rec);
    } else {
      EXPECT_EQ(ErrText(encoded), c.want);
    }
  }
}

TEST(RecordTest, DecodeRefusals) {
  Record rec = ValidRecord();
  rec.Kind = "doc";
  rec.Key = "a/b";
  const core::Bytes good = *EncodeRecord(rec);
  // 228 + 3 + 3. Bytes 223 and 227 are the low bytes of the two lengths, and the edits below rely
  // on these positions.
  ASSERT_EQ(good.size(), 234u);
  EXPECT_EQ(good[223], 3);  // K
  EXPECT_EQ(good[227], 3);  // L
  EXPECT_EQ(ErrText(DecodeRecord(core::Bytes(227, 0))), "truncated canonical value");
  core::Bytes v = good;
  v.push_back(0);
  EXPECT_EQ(ErrText(DecodeRecord(v)), "invalid record value width 235");
  // Raising the length to 65 and growing the value to 228 + 65 + 3 = 296 keeps the total
  // consistent, so only the cap can cause the refusal.
  v = good;
  v[223] = 65;  // K above its cap
  v.resize(228 + 65 + 3, 'k');
  EXPECT_EQ(ErrText(DecodeRecord(v)), "invalid record value width 296");
  v = good;
  v[1] = 1;
  EXPECT_EQ(ErrText(DecodeRecord(v)), "record schema version 1, want 2");
}

TEST(CollectionRecordTest, RoundTripRandom) {
  Rand r(113);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    Collection c = ValidCollection();
    c.Owner = r.Array<20>();
    // Forcing one bit rules out an all-zero owner, which the encoder refuses. The collection and
    // intent ids below need the same.
    c.Owner[0] |= 1;
    // Below excludes its bound, so names have 1 to 128 bytes and descriptions 0 to 4096. Repeated
    // ASCII letters are valid UTF-8 at any length.
    c.Name = std::string(1 + r.Below(128), static_cast<char>('a' + r.Below(26)));
    c.Description = std::string(r.Below(4097), static_cast<char>('a' + r.Below(26)));
    c.CreatedAtUnix = 1 + static_cast<int64_t>(r.Below(1ULL << 40));
    // Adds 0 to 999, so updated never precedes created. Created is at most 2^40, so the sum stays
    // far from int64 overflow.
    c.UpdatedAtUnix = c.CreatedAtUnix + static_cast<int64_t>(r.Below(1000));
    auto ce = EncodeCollection(c);
    ASSERT_TRUE(ce.has_value()) << ce.error().Text();
    EXPECT_EQ(*DecodeCollection(*ce), c);

    Record rec;
    rec.SchemaVersion = 2;
    rec.CollectionID = r.Array<32>();
    rec.CollectionID[0] |= 1;
    rec.Owner = c.Owner;
    rec.IntentID = r.Array<32>();
    rec.IntentID[0] |= 1;
    rec.DealID = r.Array<32>();
    rec.ParentRecord = r.Array<32>();
    rec.FileRoot = r.Array<32>();
    rec.ManifestRoot = r.Array<32>();
    rec.Kind = std::string(r.Below(65), 'k');
    rec.Key = std::string(r.Below(513), 'y');
    rec.CreatedAtUnix = c.CreatedAtUnix;
    auto re = EncodeRecord(rec);
    ASSERT_TRUE(re.has_value()) << re.error().Text();
    EXPECT_EQ(re->size(), 228 + rec.Kind.size() + rec.Key.size());
    EXPECT_EQ(*DecodeRecord(*re), rec);
  }
}

TEST(RecordIDTest, EachPartCarriesItsLength) {
  Hash coll, intent, manifest;
  coll.fill(1);
  intent.fill(2);
  manifest.fill(3);
  const Hash none{};
  const Hash a_bc = RecordID("ostrel-1", coll, intent, none, "a", "bc", manifest);
  // Both pairs join to the same "abc", so different ids show that the boundary between kind and
  // key is part of what is hashed.
  EXPECT_NE(a_bc, RecordID("ostrel-1", coll, intent, none, "ab", "c", manifest));
  EXPECT_NE(a_bc, RecordID("ostrel-2", coll, intent, none, "a", "bc", manifest));
  EXPECT_EQ(a_bc, RecordID("ostrel-1", coll, intent, none, "a", "bc", manifest));
  EXPECT_EQ(kRecordIDTag.size(), 25u);
  // Pins the recipe: the tag, then seven parts in argument order. Changing the tag, the order or
  // the form of a part would change the id of the same record.
  EXPECT_EQ(a_bc, hashParts(kRecordIDTag, {core::AsBytes("ostrel-1"), coll, intent, none,
                                           core::AsBytes("a"), core::AsBytes("bc"), manifest}));
}

}  // namespace
}  // namespace zelk::storage
