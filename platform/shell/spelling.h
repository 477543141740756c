// Which spelling dictionaries the window's editable fields are checked against.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace corvelle::shell {

// The dictionaries to check spelling with, most preferred first, chosen from `dictionaries` (the
// tags the spell checker offers, such as "en_US") for the user's languages in `localeNames`
// (locale names in order of preference, such as "de_AT.UTF-8", "de_AT", "de", "C").
//
// Each language gets its own dictionary when there is one for it: the exact tag, or else the
// language's main variant ("de_DE" for "de"), or else any variant of it. One dictionary per
// language, the first that the user's order names; "C", "POSIX" and malformed names are skipped.
// When none of the user's languages has a dictionary, English is checked (preferably "en_US").
// Empty only when there is no English dictionary either.
std::vector<std::string> spellCheckingLanguages(std::span<const std::string> localeNames,
                                                std::span<const std::string> dictionaries);

// The same choice without listing every dictionary where that can be helped: listing makes the
// spell checker open each one. `exists` is asked about the few tags that can win (each language's
// exact tag, the bare language and its main variant; English's when none of the user's languages
// is usable); `list` is called only when none of them exists for one of the languages, where
// another variant may still be installed.
std::vector<std::string> spellCheckingLanguages(
    std::span<const std::string> localeNames,
    const std::function<bool(const std::string& tag)>& exists,
    const std::function<std::vector<std::string>()>& list);

}  // namespace corvelle::shell
