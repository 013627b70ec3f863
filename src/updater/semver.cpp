/*
 * Parses strict semantic version strings into SemVer and orders them. parse_semver splits off
 * build metadata at the first '+', then the pre-release at the first '-', then reads three
 * dot-separated numbers. parse_number and parse_identifiers name the part that failed. Ordering
 * compares the three numbers, then the pre-release lists through compare_identifier_lists;
 * compare_versions adds the build list as a final tie-break.
 */
#include "updater/semver.h"

#include <algorithm>

namespace vostrel::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

Result<std::uint64_t> parse_number(std::string_view s, const char* what) {
  if (s.empty()) return fail(std::string("empty ") + what + " version number");
  if (!is_digits(s)) return fail(std::string("unexpected character in ") + what + " version number");
  if (s.size() > 1 && s[0] == '0') return fail(std::string("invalid leading zero in ") + what + " version number");
  std::uint64_t v = 0;
  for (char c : s) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying that v * 10 + d still fits. With v = 1844674407370955161, the
    // digit 5 gives exactly UINT64_MAX, while 6 fails because (UINT64_MAX - 6) / 10 is
    // 1844674407370955160.
    if (v > (UINT64_MAX - d) / 10) return fail(std::string("value of ") + what + " version number exceeds u64::MAX");
    v = v * 10 + d;
  }
  return v;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre) {
  const char* what = pre ? "pre-release" : "build metadata";
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return fail(std::string("empty identifier segment in ") + what);
    if (!is_identifier(part)) return fail(std::string("unexpected character in ") + what + " identifier");
    // Leading zeros are refused only in numeric pre-release identifiers. Build identifiers such as
    // "007" are kept as written, and "0a" passes because it is not all digits.
    if (pre && part.size() > 1 && part[0] == '0' && is_digits(part))
      return fail("invalid leading zero in pre-release identifier");
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Numeric identifiers order by value and come before alphanumeric ones,
// which order by ASCII. Equal values with different leading zeros (build
// identifiers only) order the shorter first so the order stays total.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    auto strip = [](const std::string& s) {
      std::size_t i = s.find_first_not_of('0');
      return i == std::string::npos ? std::string_view("0") : std::string_view(s).substr(i);
    };
    // Comparing stripped digit strings by length and then by text orders numbers of any length
    // without converting them, so none can overflow; "000" strips to "0". "9" < "10" by length,
    // and "7" < "007" by the final length tie-break.
    std::string_view sa = strip(a), sb = strip(b);
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    if (int c = sa.compare(sb); c != 0) return c <=> 0;
    return a.size() <=> b.size();
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  int c = a.compare(b);
  return c <=> 0;
}

std::strong_ordering compare_identifier_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When one list is a prefix of the other, the shorter sorts first: alpha < alpha.1, and an empty
  // list before any other.
  return a.size() <=> b.size();
}

}  // namespace

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
  return s;
}

Result<SemVer> parse_semver(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  SemVer v;
  std::string_view rest = text;
  std::string_view build_part, pre_part;
  bool has_build = false, has_pre = false;
  // The first '+' is sought over the whole text, so a '-' after it belongs to the build metadata:
  // "1.0.0+b-c" has no pre-release and build "b-c".
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build_part = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  // Only the first '-' splits, so "1.0.0-rc-1" has the single pre-release identifier "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre_part = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  std::string_view parts[3];
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.', start);
    if (i < 2 && dot == std::string_view::npos)
      return fail(std::string("unexpected end of input while parsing ") + (i == 0 ? "minor" : "patch") +
                  " version number");
    if (i == 2 && dot != std::string_view::npos) return fail("unexpected character '.' after patch version number");
    parts[i] = rest.substr(start, i < 2 ? dot - start : std::string_view::npos);
    start = dot + 1;
  }
  const char* names[3] = {"major", "minor", "patch"};
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(parts[i], names[i]);
    if (!n) return fail(n.error());
    *fields[i] = *n;
  }
  if (has_pre) {
    auto ids = parse_identifiers(pre_part, true);
    if (!ids) return fail(ids.error());
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build_part, false);
    if (!ids) return fail(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release sorts after every pre-release of the same numbers.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return compare_identifier_lists(a.pre, b.pre);
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  // Ties on precedence fall to the build identifiers, so "1.0.0" sorts before "1.0.0+1" because an
  // empty list comes first.
  return compare_identifier_lists(a.build, b.build);
}

}  // namespace vostrel::updater
