#pragma once
// Semantic versions (major.minor.patch[-pre][+build]) and their order.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vostrel::updater {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build identifiers

  std::string to_string() const;
};

// Strict form: numbers without leading zeros, identifiers of [0-9A-Za-z-],
// none empty, numeric pre-release identifiers without leading zeros.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: build identifiers play no part, so 1.0.0+a and 1.0.0+b are equal.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Total order used to decide whether a release is newer: precedence first,
// then the build identifiers (none before any; compared like pre-release
// identifiers), so a rebuilt release "1.0.0+2" counts as newer than "1.0.0+1".
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

inline bool is_newer(const SemVer& candidate, const SemVer& current) {
  return compare_versions(candidate, current) == std::strong_ordering::greater;
}

}  // namespace vostrel::updater
