#include "platform/shell/gtk/gtk_spelling.h"

#include <enchant.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/shell/spelling.h"

namespace corvelle::shell {
namespace {

// The dictionaries the engine's spell checker can open: it uses the same Enchant library, so
// what Enchant lists here is what the engine will find. Listing opens every dictionary.
std::vector<std::string> installedDictionaries(EnchantBroker* broker) {
  std::vector<std::string> tags;
  enchant_broker_list_dicts(
      broker,
      [](const char* tag, const char*, const char*, const char*, void* data) {
        if (tag != nullptr) {
          static_cast<std::vector<std::string>*>(data)->emplace_back(tag);
        }
      },
      &tags);
  return tags;
}

void applyLanguages(WebKitWebContext* context, const std::vector<std::string>& languages) {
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

struct Choice {
  std::vector<std::string> localeNames;
  std::vector<std::string> languages;
};

}  // namespace

void enableSpellCheckingInBackground(WebKitWebContext* context) {
  // GLib's list follows LANGUAGE, LC_ALL, LC_MESSAGES and LANG, most preferred first, each name
  // followed by its more general forms ("de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C").
  auto choice = std::make_unique<Choice>();
  for (const gchar* const* name = g_get_language_names(); name != nullptr && *name != nullptr;
       ++name) {
    choice->localeNames.emplace_back(*name);
  }
  // The task keeps the context alive until the answer has been applied.
  GTask* task = g_task_new(
      context, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        auto* done = static_cast<Choice*>(g_task_propagate_pointer(G_TASK(result), nullptr));
        const std::unique_ptr<Choice> owned(done);
        if (owned) {
          applyLanguages(WEBKIT_WEB_CONTEXT(source), owned->languages);
        }
      },
      nullptr);
  g_task_set_task_data(task, choice.release(),
                       [](gpointer data) { delete static_cast<Choice*>(data); });
  g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer data, GCancellable*) {
    const auto* asked = static_cast<const Choice*>(data);
    auto answer = std::make_unique<Choice>();
    struct BrokerFree {
      void operator()(EnchantBroker* broker) const { enchant_broker_free(broker); }
    };
    const std::unique_ptr<EnchantBroker, BrokerFree> broker(enchant_broker_init());
    if (broker) {
      // Asking whether a dictionary exists only looks for its files.
      answer->languages = spellCheckingLanguages(
          asked->localeNames,
          [&](const std::string& tag) {
            return enchant_broker_dict_exists(broker.get(), tag.c_str()) != 0;
          },
          [&] { return installedDictionaries(broker.get()); });
    }
    g_task_return_pointer(running, answer.release(),
                          [](gpointer result) { delete static_cast<Choice*>(result); });
  });
  g_object_unref(task);
}

}  // namespace corvelle::shell
