/*
 * Parses, prints and orders version numbers. parseVersion cuts the text from the right, build part
 * first, then pre-release, then the three numbers, and the first part that fails ends the parse
 * with an Error quoting the full text. The comparisons are layered: comparePrecedence orders
 * numbers and pre-release identifiers, compareForUpdate breaks its ties by build identifiers, and
 * isUpdate turns that order into a yes or no. Both identifier lists go through the same
 * comparison, which handles digit strings as text and so has no size limit.
 */
#include "platform/base/semver.h"

#include <algorithm>
#include <limits>

namespace corvelle {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isIdentifierCharacter(char c) {
  return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// True for an empty string as well, so callers that need a digit check for emptiness themselves.
bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), isDigit);
}

std::string quoted(std::string_view text) {
  // Built by appending: GCC 12 at -O3 misreports `"\"" + std::string(...)` as an overlapping copy.
  std::string result;
  result.reserve(text.size() + 2);
  result += '"';
  result += text;
  result += '"';
  return result;
}

// `what` names the part ("major", "minor" or "patch") in the error text.
Result<std::uint64_t> parseNumber(std::string_view text, std::string_view what) {
  if (text.empty() || !allDigits(text)) {
    return makeError("the " + std::string(what) + " number " + quoted(text) +
                     " is not a non-empty string of digits");
  }
  if (text.size() > 1 && text.front() == '0') {
    return makeError("the " + std::string(what) + " number " + quoted(text) +
                     " has a leading zero");
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With value
    // 1844674407370955161, a next digit of 5 gives exactly the 64-bit maximum and passes; a 6
    // lowers the limit to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return makeError("the " + std::string(what) + " number " + quoted(text) +
                       " does not fit in 64 bits");
    }
    value = value * 10 + digit;
  }
  return value;
}

Result<std::vector<std::string>> parseIdentifiers(std::string_view text, bool preRelease) {
  const std::string_view what = preRelease ? "pre-release" : "build";
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  while (true) {
    // Without a further dot, find gives npos and min turns it into the end of the text, which
    // marks the last identifier. Empty text and a trailing dot, as in "rc.", both yield an empty
    // identifier here and are refused.
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view identifier = text.substr(start, dot - start);
    if (identifier.empty()) {
      return makeError("empty " + std::string(what) + " identifier");
    }
    if (!std::all_of(identifier.begin(), identifier.end(), isIdentifierCharacter)) {
      return makeError("the " + std::string(what) + " identifier " + quoted(identifier) +
                       " has a character other than 0-9, A-Z, a-z and \"-\"");
    }
    // "0" alone and mixed text such as "0a" pass; "01" is refused in a pre-release but allowed in
    // build metadata.
    if (preRelease && identifier.size() > 1 && identifier.front() == '0' && allDigits(identifier)) {
      return makeError("the numeric pre-release identifier " + quoted(identifier) +
                       " has a leading zero");
    }
    identifiers.emplace_back(identifier);
    if (dot == text.size()) {
      return identifiers;
    }
    start = dot + 1;
  }
}

std::weak_ordering compareNumericText(std::string_view a, std::string_view b) {
  // Digit strings of any length, so leading zeros are dropped and the longer one is larger.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  // With leading zeros gone, "007" against "10" compares as "7" against "10", and the shorter is
  // smaller. A string of zeros becomes empty and so ranks below every other number. At equal
  // length, character order is numeric order.
  if (a.size() != b.size()) {
    return a.size() <=> b.size();
  }
  return a.compare(b) <=> 0;
}

std::weak_ordering compareIdentifier(std::string_view a, std::string_view b) {
  const bool aNumeric = allDigits(a);
  const bool bNumeric = allDigits(b);
  if (aNumeric && bNumeric) {
    return compareNumericText(a, b);
  }
  // A numeric identifier ranks below one with a letter or hyphen, so "99" comes before "alpha".
  if (aNumeric != bNumeric) {
    return aNumeric ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  // std::string_view compares as unsigned char, which for these characters is ASCII order.
  return a.compare(b) <=> 0;
}

// The first differing pair decides. If one list is a prefix of the other, the shorter ranks lower:
// "rc" comes before "rc.1".
std::weak_ordering compareIdentifierLists(const std::vector<std::string>& a,
                                          const std::vector<std::string>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto order = compareIdentifier(a[i], b[i]); order != 0) {
      return order;
    }
  }
  return a.size() <=> b.size();
}

void appendJoined(std::string& out, const std::vector<std::string>& identifiers) {
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    if (i > 0) {
      out.push_back('.');
    }
    out += identifiers[i];
  }
}

}  // namespace

Result<Version> parseVersion(std::string_view text) {
  const std::string_view original = text;
  // Keeps its own view of the input, because `text` is shortened as the parts are cut off.
  auto fail = [original](const std::string& why) {
    return makeError("invalid version " + quoted(original) + ": " + why);
  };

  Version version;
  // The build part has to come off first because its identifiers may hold hyphens: in "1.0.0+a-b"
  // the hyphen starts no pre-release. A second "+" stays in the build text and is refused there as
  // an invalid character.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parseIdentifiers(text.substr(plus + 1), false);
    if (!build) {
      return fail(build.error().message);
    }
    version.build = std::move(build).value();
    text = text.substr(0, plus);
  }
  // Hyphens may occur inside pre-release identifiers, so only the first one separates.
  const std::size_t hyphen = text.find('-');
  if (hyphen != std::string_view::npos) {
    auto preRelease = parseIdentifiers(text.substr(hyphen + 1), true);
    if (!preRelease) {
      return fail(preRelease.error().message);
    }
    version.preRelease = std::move(preRelease).value();
    text = text.substr(0, hyphen);
  }

  const std::size_t firstDot = text.find('.');
  const std::size_t secondDot =
      firstDot == std::string_view::npos ? firstDot : text.find('.', firstDot + 1);
  if (secondDot == std::string_view::npos || text.find('.', secondDot + 1) != std::string::npos) {
    return fail("expected MAJOR.MINOR.PATCH");
  }
  auto major = parseNumber(text.substr(0, firstDot), "major");
  if (!major) {
    return fail(major.error().message);
  }
  auto minor = parseNumber(text.substr(firstDot + 1, secondDot - firstDot - 1), "minor");
  if (!minor) {
    return fail(minor.error().message);
  }
  auto patch = parseNumber(text.substr(secondDot + 1), "patch");
  if (!patch) {
    return fail(patch.error().message);
  }
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// Gives back the same text that parseVersion accepted, since numbers have no leading zeros there
// and identifiers are kept as written.
std::string toString(const Version& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  if (!version.preRelease.empty()) {
    out.push_back('-');
    appendJoined(out, version.preRelease);
  }
  if (!version.build.empty()) {
    out.push_back('+');
    appendJoined(out, version.build);
  }
  return out;
}

std::weak_ordering comparePrecedence(const Version& a, const Version& b) {
  if (a.major != b.major) {
    return a.major <=> b.major;
  }
  if (a.minor != b.minor) {
    return a.minor <=> b.minor;
  }
  if (a.patch != b.patch) {
    return a.patch <=> b.patch;
  }
  // A release ranks above any of its pre-releases.
  if (a.preRelease.empty() != b.preRelease.empty()) {
    return a.preRelease.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  // Here both lists are empty, which compares as equivalent, or both have identifiers.
  return compareIdentifierLists(a.preRelease, b.preRelease);
}

std::weak_ordering compareForUpdate(const Version& a, const Version& b) {
  if (const auto order = comparePrecedence(a, b); order != 0) {
    return order;
  }
  // Unlike the pre-release rule, no build metadata ranks below some; an empty list is a prefix of
  // every other list, so the list comparison already says so.
  return compareIdentifierLists(a.build, b.build);
}

bool isUpdate(const Version& release, const Version& running, bool allowDowngrades) {
  if (allowDowngrades) {
    // This is exact identity, not ordering: 1.0.0+01 counts as an update of 1.0.0+1 here, while
    // the ordering below finds them equivalent and reports none.
    return release != running;
  }
  return compareForUpdate(release, running) > 0;
}

// Returns a view into the caller's characters, so it is valid only as long as they are. Text made
// only of "v" gives an empty view, and an upper-case "V" stays.
std::string_view stripLeadingVs(std::string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
  return text;
}

}  // namespace corvelle
