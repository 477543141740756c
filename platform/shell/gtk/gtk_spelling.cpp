#include "platform/shell/gtk/gtk_spelling.h"

#include <enchant.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/shell/spelling.h"

namespace corvelle::shell {
namespace {

// The dictionaries the engine's spell checker can open: it uses the same Enchant library, so
// what Enchant lists here is what the engine will find.
std::vector<std::string> installedDictionaries() {
  struct BrokerFree {
    void operator()(EnchantBroker* broker) const { enchant_broker_free(broker); }
  };
  std::unique_ptr<EnchantBroker, BrokerFree> broker(enchant_broker_init());
  std::vector<std::string> tags;
  if (!broker) {
    return tags;
  }
  enchant_broker_list_dicts(
      broker.get(),
      [](const char* tag, const char*, const char*, const char*, void* data) {
        if (tag != nullptr) {
          static_cast<std::vector<std::string>*>(data)->emplace_back(tag);
        }
      },
      &tags);
  return tags;
}

}  // namespace

void enableSpellChecking(WebKitWebContext* context) {
  // GLib's list follows LANGUAGE, LC_ALL, LC_MESSAGES and LANG, most preferred first, each name
  // followed by its more general forms ("de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C").
  std::vector<std::string> localeNames;
  for (const gchar* const* name = g_get_language_names(); name != nullptr && *name != nullptr;
       ++name) {
    localeNames.emplace_back(*name);
  }
  const std::vector<std::string> dictionaries = installedDictionaries();
  const std::vector<std::string> languages = spellCheckingLanguages(localeNames, dictionaries);
  if (languages.empty()) {
    return;
  }
  std::vector<const gchar*> list;
  for (const std::string& language : languages) {
    list.push_back(language.c_str());
  }
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace corvelle::shell
