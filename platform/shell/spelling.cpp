#include "platform/shell/spelling.h"

#include <algorithm>
#include <optional>

namespace corvelle::shell {
namespace {

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiAlnum(char c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9');
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A language tag split the way locale names and dictionary tags are written: "en_US",
// "en-US", "sr_RS@latin", "de_DE.UTF-8", "ca_ES-valencia". Returns nothing for "C", "POSIX"
// and anything that is not a two- or three-letter language code with an optional rest.
struct Tag {
  std::string language;  // lower case
  std::string rest;      // territory and variant, territory upper case; may be empty
  std::string canonical() const { return rest.empty() ? language : language + "_" + rest; }
};

std::optional<Tag> parseTag(std::string_view text) {
  // A locale name's code set and modifier say nothing about the language's spelling.
  text = text.substr(0, text.find_first_of(".@"));
  const size_t split = text.find_first_of("_-");
  const std::string_view language = text.substr(0, split);
  if (language.size() < 2 || language.size() > 3 ||
      !std::all_of(language.begin(), language.end(), isAsciiLetter)) {
    return std::nullopt;
  }
  Tag tag;
  std::transform(language.begin(), language.end(), std::back_inserter(tag.language), lower);
  if (split == std::string_view::npos) {
    return tag;
  }
  std::string_view rest = text.substr(split + 1);
  if (rest.empty() || rest.size() > 16) {
    return std::nullopt;
  }
  // The territory is upper case; a variant after it ("valencia", "frami") keeps its case.
  const size_t territoryEnd = std::min(rest.find_first_of("_-"), rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '_' || c == '-') {
      tag.rest.push_back('_');
    } else if (!isAsciiAlnum(c)) {
      return std::nullopt;
    } else {
      tag.rest.push_back(i < territoryEnd ? upper(c) : c);
    }
  }
  return tag;
}

struct Dictionary {
  std::string name;  // as the spell checker calls it
  Tag tag;
};

// The dictionary for one of the user's languages: the exact tag, the bare language, its main
// variant ("de_DE", "fr_FR"), or else the first variant in name order.
const Dictionary* dictionaryFor(const Tag& wanted, const std::vector<Dictionary>& dictionaries) {
  const std::string exact = wanted.canonical();
  const std::string bare = wanted.language;
  std::string main = wanted.language + "_";
  std::transform(wanted.language.begin(), wanted.language.end(), std::back_inserter(main), upper);
  for (const std::string& name : {exact, bare, main}) {
    for (const Dictionary& dictionary : dictionaries) {
      if (dictionary.tag.canonical() == name) {
        return &dictionary;
      }
    }
  }
  for (const Dictionary& dictionary : dictionaries) {
    if (dictionary.tag.language == wanted.language) {
      return &dictionary;
    }
  }
  return nullptr;
}

// The tags that dictionaryFor tries before "any variant".
std::vector<std::string> leadingTags(const Tag& wanted) {
  std::string main = wanted.language + "_";
  std::transform(wanted.language.begin(), wanted.language.end(), std::back_inserter(main), upper);
  return {wanted.canonical(), wanted.language, main};
}

}  // namespace

std::vector<std::string> spellCheckingLanguages(
    std::span<const std::string> localeNames,
    const std::function<bool(const std::string& tag)>& exists,
    const std::function<std::vector<std::string>()>& list) {
  // Only a language's first tag decides when one of its leading tags exists; when none does, the
  // full list may hold another variant, and only it can tell.
  std::vector<std::string> found;
  std::vector<std::string> languagesSeen;
  auto probe = [&](const Tag& wanted) {
    bool any = false;
    for (const std::string& tag : leadingTags(wanted)) {
      if (std::find(found.begin(), found.end(), tag) != found.end()) {
        any = true;
      } else if (exists(tag)) {
        found.push_back(tag);
        any = true;
      }
    }
    return any;
  };
  for (const std::string& localeName : localeNames) {
    auto tag = parseTag(localeName);
    if (!tag || std::find(languagesSeen.begin(), languagesSeen.end(), tag->language) !=
                    languagesSeen.end()) {
      continue;
    }
    languagesSeen.push_back(tag->language);
    if (!probe(*tag)) {
      return spellCheckingLanguages(localeNames, list());
    }
  }
  if (languagesSeen.empty() && !probe(Tag{"en", "US"})) {
    return spellCheckingLanguages(localeNames, list());
  }
  return spellCheckingLanguages(localeNames, found);
}

std::vector<std::string> spellCheckingLanguages(std::span<const std::string> localeNames,
                                                std::span<const std::string> dictionaries) {
  std::vector<Dictionary> available;
  for (const std::string& name : dictionaries) {
    if (auto tag = parseTag(name); tag && name.find_first_of(".@") == std::string::npos) {
      available.push_back({name, *tag});
    }
  }
  // Name order makes "any variant" the same choice whatever order the checker lists them in.
  std::sort(available.begin(), available.end(),
            [](const Dictionary& a, const Dictionary& b) { return a.name < b.name; });

  std::vector<std::string> chosen;
  std::vector<std::string> languagesCovered;
  auto choose = [&](const Tag& wanted) {
    if (std::find(languagesCovered.begin(), languagesCovered.end(), wanted.language) !=
        languagesCovered.end()) {
      return;
    }
    if (const Dictionary* dictionary = dictionaryFor(wanted, available)) {
      chosen.push_back(dictionary->name);
      languagesCovered.push_back(wanted.language);
    }
  };
  for (const std::string& localeName : localeNames) {
    if (auto tag = parseTag(localeName)) {
      choose(*tag);
    }
  }
  if (chosen.empty()) {
    choose(Tag{"en", "US"});
  }
  return chosen;
}

}  // namespace corvelle::shell
