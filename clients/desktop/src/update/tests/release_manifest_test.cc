/*
 * Checks the parts of the update code that need neither network nor disk: number and JSON text,
 * version order, manifest signatures, the choice of an installer and its file name. Most tests
 * walk a table of inputs and wanted results, with SCOPED_TRACE naming the row that failed. The
 * signature tests work from two sides: stored vectors hold verdicts to agree with, and
 * ManifestSigner makes fresh manifests that are then damaged one member at a time.
 */
#include "clients/desktop/src/update/release_manifest.h"

#include <gtest/gtest.h>

#include <limits>

#include "clients/desktop/src/update/canonical_json.h"
#include "clients/desktop/src/update/installer_name.h"
#include "clients/desktop/src/update/js_number.h"
#include "clients/desktop/src/update/release_version.h"
#include "clients/desktop/src/update/tests/manifest_signer.h"
#include "testing/vectors/vector_file.h"

namespace zelk::desktop::update {
namespace {

using nlohmann::ordered_json;

// The rows sit on the borders between the forms: 1e20 is still written out while 1e21 takes an
// exponent, and 0.000001 is plain while 1e-7 is not. 9007199254740993 is 2^53 + 1, which no double
// holds, so the literal itself already rounds to the even neighbour ending in 2.
TEST(JsNumberTextTest, WritesNumbersAsJavaScriptDoes) {
  struct Case {
    double value;
    const char* want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {100, "100"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {123456789012345680000.0, "123456789012345680000"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(JsNumberText(c.value), c.want);
  }
}

// Keys sort by code unit, so "A" comes before "a" and "linux_x64" before "linux_x64_sha256".
// Numbers pass through a double: 1.0 becomes 1, and 12345678901234567890 keeps 17 digits and ends
// in zeros.
TEST(CanonicalJsonTest, SortsKeysByUtf16AndEscapesAsJsonStringify) {
  struct Case {
    const char* name;
    const char* doc;
    const char* want;
  } cases[] = {
      {"nested", R"({"b": 1, "a": [true, null, {"y": 2, "x": "q"}], "A": {}})",
       R"({"A":{},"a":[true,null,{"x":"q","y":2}],"b":1})"},
      {"escapes", R"(["x\n\u0001\"\\\/é\u2028", 1.0, 2.50, -0, 12345678901234567890])",
       "[\"x\\n\\u0001\\\"\\\\/é\u2028\",1,2.5,0,12345678901234567000]"},
      // U+1F600 is D83D DE00 in UTF-16, below U+FFFF; in UTF-8 bytes it would sort after.
      {"astral key", "{\"\\uffff\": 1, \"\\ud83d\\ude00\": 2}", "{\"\U0001F600\":2,\"\uFFFF\":1}"},
      {"manifest keys",
       R"({"win_sha256":"","win":"","version":"","notesEn":"","notes":"","mac_x64_sha256":"",
           "mac_x64":"","mac_arm64_sha256":"","mac_arm64":"","linux_x64":"","linux_x64_sha256":""})",
       R"({"linux_x64":"","linux_x64_sha256":"","mac_arm64":"","mac_arm64_sha256":"","mac_x64":"",)"
       R"("mac_x64_sha256":"","notes":"","notesEn":"","version":"","win":"","win_sha256":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CanonicalJson(ordered_json::parse(c.doc)), c.want);
  }
  // JSON.stringify writes what is not a finite number as null.
  EXPECT_EQ(CanonicalJson(ordered_json{{"a", std::numeric_limits<double>::infinity()}}),
            R"({"a":null})");
}

// "1.3.0-beta" equals "1.3.0" because its last part, "0-beta", counts as 0. A capital "V" is not
// dropped, so the first part of "V1.0" starts with no digit, counts 0 and makes it older than
// "1.0". In "1.-1" the second part is -1, below 0.
TEST(CompareVersionsTest, ReadsVersionsAsTheWebInterfaceDoes) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"1.2.3", "1.2.3", 0},  {"v1.2.3", "1.2.3", 0},    {"1.2.10", "1.2.9", 1},
      {"1.2", "1.2.0", 0},    {"1.2", "1.2.1", -1},      {"2.0.0", "10.0.0", -1},
      {"1.3.0-beta", "1.3.0", 0}, {"1.x.1", "1.0.1", 0}, {" 1. +2.3", "1.2.3", 0},
      {"V1.0", "1.0", -1},    {"", "0.0.1", -1},         {"0.9.12rc1", "0.9.11", 1},
      {"1.-1", "1.0", -1},    {"0.1.150", "0.1.149", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " against " + c.b);
    const int got = CompareVersions(c.a, c.b);
    // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before comparing.
    EXPECT_EQ((got > 0) - (got < 0), c.sign);
  }
}

TEST(ManifestSignatureTest, VerdictsAgreeWithTheWebInterface) {
  const std::string file = "testing/vectors/desktop_update_manifests.json";
  const eth::Address signer =
      eth::ParseAddress(vectors::VectorFile(file).at("signer").get<std::string>()).value();
  // Each stored case holds a manifest and the verdict wanted for it under the file's one signer
  // address.
  for (const nlohmann::json& c : vectors::VectorSection(file, "cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    // Read from the text as the release host serves it.
    auto manifest = ParseReleaseManifest(c.at("manifest").dump());
    // Every case must parse, the invalid ones too, so that a false verdict comes from the
    // signature check and not from the reader.
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(VerifyManifestSignature(*manifest, signer), c.at("valid").get<bool>());
  }
}

// Gives the tests two signers with different keys and one unsigned manifest. Its digest is in
// capitals, and "extra" is a nested member that the installer lookup does not read but the
// signature must still cover.
class ManifestTest : public ::testing::Test {
 protected:
  ordered_json Manifest() const {
    return ordered_json{{"version", "1.4.0"},
                        {"notes", "n"},
                        {"linux_x64", "zelk-setup.run"},
                        {"linux_x64_sha256", std::string(64, 'A')},
                        {"extra", {{"k", 1.5}}}};
  }
  testing::ManifestSigner signer_{
      "1111111111111111111111111111111111111111111111111111111111111111"};
  testing::ManifestSigner other_{
      "2222222222222222222222222222222222222222222222222222222222222222"};
};

TEST_F(ManifestTest, TheSignatureCoversEveryMemberAndNamesTheSigner) {
  ordered_json signed_doc = signer_.Sign(Manifest());
  EXPECT_TRUE(VerifyManifestSignature(signed_doc, signer_.Address()));
  EXPECT_FALSE(VerifyManifestSignature(signed_doc, other_.Address()));
  EXPECT_FALSE(VerifyManifestSignature(other_.Sign(Manifest()), signer_.Address()));

  // Member order in the document does not matter; the members do.
  ordered_json reordered = ordered_json::object();
  // ordered_json keeps the order of insertion, so filling it from the back gives the same members
  // reversed, with the signature first.
  for (auto it = signed_doc.rbegin(); it != signed_doc.rend(); ++it) reordered[it.key()] = *it;
  EXPECT_TRUE(VerifyManifestSignature(reordered, signer_.Address()));

  // Each row alters one member of a correctly signed document. The signature rows fail at
  // different checks: 130 characters fail the length, "00" in place of "0x" the prefix, a "z" the
  // decoding, and the number 5 the test for a text.
  struct Change {
    const char* name;
    std::function<void(ordered_json&)> apply;
  } changes[] = {
      {"a changed digest", [](ordered_json& m) { m["linux_x64_sha256"] = std::string(64, 'b'); }},
      {"a changed extra member", [](ordered_json& m) { m["extra"]["k"] = 2; }},
      {"an added member", [](ordered_json& m) { m["linux_arm64"] = "x"; }},
      {"no signature", [](ordered_json& m) { m.erase("signature"); }},
      {"a short signature",
       [](ordered_json& m) { m["signature"] = m["signature"].get<std::string>().substr(0, 130); }},
      {"no 0x",
       [](ordered_json& m) {
         m["signature"] = "00" + m["signature"].get<std::string>().substr(2);
       }},
      {"not hex",
       [](ordered_json& m) {
         std::string s = m["signature"];
         s[10] = 'z';
         m["signature"] = s;
       }},
      {"recovery byte 5",
       [](ordered_json& m) {
         std::string s = m["signature"];
         // The first 130 characters are "0x", r and s, and the last two are the recovery byte. 05
         // keeps the length and the hex valid but is none of 0, 1, 27 and 28.
         m["signature"] = s.substr(0, 130) + "05";
       }},
      {"signature not a text", [](ordered_json& m) { m["signature"] = 5; }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, so one change never hides behind another.
    ordered_json m = signed_doc;
    c.apply(m);
    EXPECT_FALSE(VerifyManifestSignature(m, signer_.Address()));
  }
  // The recovery byte as 0 or 1 (not 27 or 28) is accepted too.
  ordered_json low_v = signed_doc;
  std::string s = low_v["signature"];
  // The signer wrote 27 or 28, so the text ends in "1b" or "1c", and base 16 is needed to read it
  // back.
  const int v = std::stoi(s.substr(130), nullptr, 16);
  low_v["signature"] = s.substr(0, 130) + (v == 27 ? "00" : "01");
  EXPECT_TRUE(VerifyManifestSignature(low_v, signer_.Address()));
}

// Covers an empty body, JSON that is not an object, an object with text after it and one cut
// short; all give the same error text.
TEST_F(ManifestTest, ParsesOnlyOneObject) {
  EXPECT_TRUE(ParseReleaseManifest(R"({"version": "1"})").has_value());
  for (const char* body : {"", "[]", "5", R"({"a": 1} x)", R"({"a": )"}) {
    SCOPED_TRACE(body);
    auto m = ParseReleaseManifest(body);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().Text(), "update manifest is invalid");
  }
  EXPECT_FALSE(ParseReleaseManifest(std::string(kMaxManifestBytes + 1, ' ')).has_value());
}

// The first three rows show the ways a URL may be written and what each resolves to against the
// page. The others must give nullopt: wrong scheme, host or port, a digest of the wrong length or
// alphabet, or a member that is not a text.
TEST_F(ManifestTest, ResolvesThePlatformsInstallerOnTheDownloadHost) {
  const std::string page = "https://releases.example/desktop/";
  const std::string digest(64, 'a');
  struct Case {
    const char* name;
    // Held as JSON and not as strings, so that a row can put a number where a text belongs.
    ordered_json url;
    ordered_json sha;
    std::optional<std::string> want;
  } cases[] = {
      {"relative", "zelk-setup.run", std::string(64, 'A'),
       "https://releases.example/desktop/zelk-setup.run"},
      {"absolute on the host", "https://releases.example/v2/z.run", digest,
       "https://releases.example/v2/z.run"},
      {"root-relative", "/z.run", digest, "https://releases.example/z.run"},
      {"plain http", "http://releases.example/z.run", digest, std::nullopt},
      {"another host", "https://evil.example/z.run", digest, std::nullopt},
      {"another port", "https://releases.example:8443/z.run", digest, std::nullopt},
      {"short digest", "z.run", std::string(63, 'a'), std::nullopt},
      {"digest not hex", "z.run", std::string(63, 'a') + "g", std::nullopt},
      {"digest not a text", "z.run", 5, std::nullopt},
      {"url not a text", 5, digest, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ordered_json m{{"linux_x64", c.url}, {"linux_x64_sha256", c.sha}};
    auto asset = ResolveReleaseAsset(m, "linux_x64", page);
    ASSERT_EQ(asset.has_value(), c.want.has_value());
    if (!asset) continue;
    EXPECT_EQ(asset->url, *c.want);
    // The same value is wanted for each accepted row, including the one that gives its digest as
    // 64 capital "A"s.
    EXPECT_EQ(asset->sha256, digest);
  }
  // A manifest with only a Windows installer has nothing for the Linux key.
  EXPECT_FALSE(
      ResolveReleaseAsset(ordered_json{{"win", "z.exe"}, {"win_sha256", digest}}, "linux_x64", page)
          .has_value());
  EXPECT_FALSE(ResolveReleaseAsset(Manifest(), "", page).has_value());
}

// "+" and "~" become a bare "_", while a blank becomes "_20" and the two bytes of "é" become
// "_C3_A9". The segment ".." is kept as it is, but behind the prefix it is only part of a name and
// no longer means the parent folder.
TEST(InstallerFileNameTest, CleansTheLastSegment) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/desktop/zelk-setup_1.4.0.run", "zelk-update-77-zelk-setup_1.4.0.run"},
      {"/desktop/zelk%20setup.run", "zelk-update-77-zelk_20setup.run"},
      {"/desktop/", "zelk-update-77-"},
      {"/desktop/z\xC3\xA9.run", "zelk-update-77-z_C3_A9.run"},
      {"/desktop/a b+c~d", "zelk-update-77-a_20b_c_d"},
      {"/..", "zelk-update-77-.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(InstallerFileName(77, c.path), c.want);
  }
}

}  // namespace
}  // namespace zelk::desktop::update
