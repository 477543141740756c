#include "platform/shell/spelling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvelle::shell {
namespace {

using Names = std::vector<std::string>;

// `expected` is compared as a vector, so the order of the chosen dictionaries counts as well as
// their names.
struct Case {
  const char* name;
  Names localeNames;
  Names dictionaries;
  Names expected;
};

// What GLib lists for LANG=xx_YY.UTF-8: the name and its more general forms.
Names glibNames(const std::string& locale) {
  // Takes the first two characters as the language, so it suits two-letter codes only: "en_GB"
  // gives en_GB.UTF-8, en_GB, en.UTF-8, en and C.
  const std::string language = locale.substr(0, 2);
  return {locale + ".UTF-8", locale, language + ".UTF-8", language, "C"};
}

// en_GB comes first, so the rows that expect en_US show that the fallback doesn't simply take the
// first English dictionary.
const Names kEnglishOnly = {"en_GB", "en_US"};

TEST(SpellCheckingLanguages, ChoosesDictionariesForTheUsersLanguages) {
  // In the row with several languages, "fr_FR" selects the first dictionary, "fr" adds nothing as
  // French is served, "de_DE" adds the second, and "C" brings in no English. In the malformed row
  // "de_DE;rm" must not count as German although de_DE is available.
  const std::vector<Case> cases = {
      {"C locale: English", {"C.UTF-8", "C"}, kEnglishOnly, {"en_US"}},
      {"POSIX locale: English", {"POSIX"}, kEnglishOnly, {"en_US"}},
      {"no locale names: English", {}, kEnglishOnly, {"en_US"}},
      {"exact territory", glibNames("en_GB"), kEnglishOnly, {"en_GB"}},
      {"exact territory, other listing order", glibNames("en_US"), {"en_US", "en_GB"}, {"en_US"}},
      {"territory without a dictionary: another variant of the language",
       glibNames("en_AU"),
       kEnglishOnly,
       {"en_GB"}},
      {"language only: its main variant", {"de"}, {"de_AT", "de_CH", "de_DE", "en_US"}, {"de_DE"}},
      {"territory without a dictionary: the main variant",
       glibNames("de_AT"),
       {"de_CH", "de_DE", "en_US"},
       {"de_DE"}},
      {"no dictionary for the language: English",
       glibNames("de_AT"),
       {"en_US", "fr_FR"},
       {"en_US"}},
      {"English is not added to a language that has a dictionary",
       glibNames("de_DE"),
       {"de_DE", "en_US"},
       {"de_DE"}},
      {"several languages in the user's order",
       {"fr_FR", "fr", "de_DE", "de", "C"},
       {"de_DE", "en_US", "fr_FR"},
       {"fr_FR", "de_DE"}},
      {"one dictionary per language, the first named",
       {"en_GB", "en_US", "en"},
       kEnglishOnly,
       {"en_GB"}},
      {"languages without dictionaries are skipped",
       {"ja_JP", "nl_NL", "de_DE"},
       {"de_DE", "en_US"},
       {"de_DE"}},
      {"code set and modifier are ignored",
       {"de@euro", "sr_RS.UTF-8@latin"},
       {"de_DE", "sr_RS"},
       {"de_DE", "sr_RS"}},
      {"case is normalised", {"EN_gb.utf8"}, kEnglishOnly, {"en_GB"}},
      {"the dictionary's own name is returned", {"en_US"}, {"en-US"}, {"en-US"}},
      {"an exact variant before a longer one", {"ca_ES"}, {"ca_ES-valencia", "ca_ES"}, {"ca_ES"}},
      {"malformed names are skipped",
       {"", "..", "english", "e", "de_", "x1_YY", "de_DE;rm", "pt_BR"},
       {"de_DE", "en_US", "pt_BR"},
       {"pt_BR"}},
      {"malformed dictionary names are never chosen",
       {"de_DE"},
       {"de_DE.bak", "de_DE@x", "en_US"},
       {"en_US"}},
      {"no English dictionary either: nothing", glibNames("ja_JP"), {"de_DE"}, {}},
      {"no dictionaries at all: nothing", glibNames("en_US"), {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spellCheckingLanguages(c.localeNames, c.dictionaries), c.expected) << c.name;
  }
}

// Asking about single tags must choose exactly what the full list chooses, and list everything
// only when a language's leading tags are all missing (listing opens every dictionary).
TEST(SpellCheckingLanguages, AskingAboutTagsChoosesAsTheFullListDoes) {
  struct ProbeCase {
    const char* name;
    Names localeNames;
    Names dictionaries;
    bool lists;
  };
  const std::vector<ProbeCase> cases = {
      {"C locale, en_US installed", {"C.UTF-8", "C"}, kEnglishOnly, false},
      {"C locale, only British English", {"C.UTF-8", "C"}, {"en_GB"}, true},
      {"exact territory", glibNames("en_GB"), kEnglishOnly, false},
      {"territory without a dictionary, another variant", glibNames("en_AU"), kEnglishOnly, true},
      {"the main variant", glibNames("de_AT"), {"de_CH", "de_DE", "en_US"}, false},
      {"language only, any variant", {"de"}, {"de_AT", "de_CH"}, true},
      {"several languages", {"fr_FR", "fr", "de_DE", "de", "C"}, {"de_DE", "fr_FR"}, false},
      {"a second language missing", {"fr_FR", "de_DE"}, {"fr_FR", "en_US"}, true},
      {"a later tag of a covered language is not asked about",
       {"en_GB", "en_US", "en"},
       kEnglishOnly,
       false},
      {"the dictionary's own spelling", {"en_US"}, {"en-US"}, true},
      {"no dictionaries at all", glibNames("en_US"), {}, true},
      {"malformed names are skipped", {"", "english", "x1_YY", "pt_BR"}, {"pt_BR"}, false},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Names asked;
    int listed = 0;
    const Names chosen = spellCheckingLanguages(
        c.localeNames,
        [&](const std::string& tag) {
          asked.push_back(tag);
          return std::find(c.dictionaries.begin(), c.dictionaries.end(), tag) !=
                 c.dictionaries.end();
        },
        [&] {
          ++listed;
          return c.dictionaries;
        });
    EXPECT_EQ(chosen, spellCheckingLanguages(c.localeNames, c.dictionaries));
    EXPECT_EQ(listed, c.lists ? 1 : 0);
    // Each language's leading tags at most: a handful, never one per installed dictionary.
    EXPECT_LE(asked.size(), 3 * c.localeNames.size() + 3);
  }
}

}  // namespace
}  // namespace corvelle::shell
