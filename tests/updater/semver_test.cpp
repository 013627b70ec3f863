/*
 * Pins the strict semantic-version parser and its two comparisons. compare_precedence orders by
 * the numeric core and pre-release parts only. compare_versions also breaks ties on build parts.
 * is_newer decides whether a release counts as newer than the running version.
 */
#include <gtest/gtest.h>

#include "updater/semver.h"

namespace vostrel::updater {
namespace {

TEST(SemVer, ParsesTheStrictForm) {
  // Hyphens may sit inside identifiers, so "1-x" is one pre-release part, and build parts such as
  // "007" keep their leading zeros.
  auto v = parse_semver("1.22.333-rc.1-x.0+build.007.a-b");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1-x", "0"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007", "a-b"}));
  EXPECT_EQ(v->to_string(), "1.22.333-rc.1-x.0+build.007.a-b");
  EXPECT_EQ(parse_semver("0.0.0")->to_string(), "0.0.0");
  // The largest 64-bit value is accepted; one more overflows and is refused below.
  EXPECT_EQ(parse_semver("18446744073709551615.0.0")->major, 18446744073709551615ull);

  // Refused: too few or too many core numbers, leading zeros in the core or a numeric pre-release
  // part, empty parts or suffixes, characters other than letters, digits and hyphen, surrounding
  // spaces, and a sign or v in front.
  for (const char* bad : {"",
                          "1",
                          "1.2",
                          "1.2.3.4",
                          "01.2.3",
                          "1.02.3",
                          "1.2.03",
                          "1.2.3-",
                          "1.2.3+",
                          "1.2.3-01",
                          "1.2.3-a..b",
                          "1.2.3+a..b",
                          "1.2.3-a_b",
                          "a.b.c",
                          " 1.2.3",
                          "1.2.3 ",
                          "-1.2.3",
                          "1.2.x",
                          "18446744073709551616.0.0",
                          "v1.2.3"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(SemVer, OrdersByNumbersThenPreRelease) {
  // Each version has lower precedence than the next.
  const char* chain[] = {"0.4.9",      "0.5.0-alpha",  "0.5.0-alpha.1", "0.5.0-alpha.beta",
                         "0.5.0-beta", "0.5.0-beta.2", "0.5.0-beta.11", "0.5.0-rc.1",
                         "0.5.0",      "0.5.1",        "0.9.0",         "0.10.0",
                         "1.0.0-0",    "1.0.0-0.0",    "1.0.0-1",       "1.0.0-A",
                         "1.0.0-a",    "1.0.0"};
  // Neighbouring pairs cover each rule: more pre-release parts rank higher, numeric parts compare
  // as numbers (2 < 11) and before text (1 < A), text compares by ASCII (A < a), and a pre-release
  // comes before its release.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto a = *parse_semver(chain[i]);
    auto b = *parse_semver(chain[i + 1]);
    EXPECT_EQ(compare_precedence(a, b), std::strong_ordering::less) << chain[i] << " < " << chain[i + 1];
    // The reverse check shows compare_versions agrees with precedence when no build parts are
    // present.
    EXPECT_EQ(compare_versions(b, a), std::strong_ordering::greater) << chain[i + 1] << " > " << chain[i];
  }
}

TEST(SemVer, BuildPartsBreakTiesOnlyAfterPrecedence) {
  auto v = [](const char* s) { return *parse_semver(s); };
  EXPECT_EQ(compare_precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(v("1.0.0+zzz"), v("1.0.0")), std::strong_ordering::equal);
  // With equal precedence, having no build part ranks lowest, numeric build parts compare as
  // numbers (2 < 10) and before text, and "01" ranks above "1" although both are the number one.
  EXPECT_EQ(compare_versions(v("1.0.0"), v("1.0.0+1")), std::strong_ordering::less);
  EXPECT_EQ(compare_versions(v("1.0.0+2"), v("1.0.0+10")), std::strong_ordering::less);
  EXPECT_EQ(compare_versions(v("1.0.0+1"), v("1.0.0+a")), std::strong_ordering::less);
  EXPECT_EQ(compare_versions(v("1.0.0+01"), v("1.0.0+1")), std::strong_ordering::greater);
  EXPECT_EQ(compare_versions(v("1.0.0+b.1"), v("1.0.0+b.1")), std::strong_ordering::equal);
  // Build parts never outweigh the version itself.
  EXPECT_EQ(compare_versions(v("1.0.0-rc.1+999"), v("1.0.0")), std::strong_ordering::less);
  EXPECT_EQ(compare_versions(v("0.9.9+999"), v("1.0.0")), std::strong_ordering::less);
}

TEST(SemVer, WhatCountsAsNewerThanTheRunningVersion) {
  auto current = *parse_semver("0.5.0");
  const std::pair<const char*, bool> cases[] = {
      {"0.5.1", true},  {"0.6.0", true},   {"1.0.0", true},       {"0.5.0+1", true},
      {"0.5.0", false}, {"0.4.99", false}, {"0.5.0-rc.9", false}, {"0.5.1-alpha", true},
  };
  // A higher build of the same version counts as newer, and so does a pre-release of a later
  // patch, while a pre-release of the running version does not.
  for (auto [text, newer] : cases) EXPECT_EQ(is_newer(*parse_semver(text), current), newer) << text;
}

}  // namespace
}  // namespace vostrel::updater
