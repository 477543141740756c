#include "platform/shell/gtk/gtk_spelling.h"

#include <enchant.h>

#include <memory>
#include <optional>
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

// What a view's spelling waits for: the languages, chosen on a worker thread, and the writer's
// first key or button in the view. Shared by the view and the worker's task, which may outlive the
// view.
struct FirstInput {
  explicit FirstInput(WebKitWebView* target)
      : view(target),
        context(WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_view_get_context(target)))) {}
  ~FirstInput() { g_object_unref(context); }
  FirstInput(const FirstInput&) = delete;
  FirstInput& operator=(const FirstInput&) = delete;

  WebKitWebView* view;  // cleared when the view goes
  WebKitWebContext* context;
  std::optional<std::vector<std::string>> languages;
  bool inputSeen = false;
  std::vector<gulong> handlers;
};

void applyWhenReady(FirstInput& wait) {
  if (wait.inputSeen && wait.languages) {
    applyLanguages(wait.context, *wait.languages);
    wait.languages.reset();
  }
}

// Runs before the engine's own handling of the event: the dictionaries are loaded and spelling on
// before the first key reaches the page, so the first typed word is checked like every other.
gboolean onFirstInput(GtkWidget*, GdkEvent*, gpointer data) {
  auto* wait = static_cast<FirstInput*>(data);
  if (!wait->inputSeen) {
    wait->inputSeen = true;
    for (const gulong handler : wait->handlers) {
      g_signal_handler_disconnect(wait->view, handler);
    }
    wait->handlers.clear();
    applyWhenReady(*wait);
  }
  return FALSE;
}

}  // namespace

void enableSpellCheckingOnFirstInput(WebKitWebView* view) {
  auto wait = std::make_shared<FirstInput>(view);
  for (const char* signal : {"key-press-event", "button-press-event"}) {
    wait->handlers.push_back(g_signal_connect(view, signal, G_CALLBACK(onFirstInput), wait.get()));
  }
  // The view's own reference; when the view goes, the worker's answer has nothing left to do.
  g_object_set_data_full(G_OBJECT(view), "corvelle-spelling", new std::shared_ptr<FirstInput>(wait),
                         [](gpointer data) {
                           auto* owned = static_cast<std::shared_ptr<FirstInput>*>(data);
                           (*owned)->view = nullptr;
                           delete owned;
                         });

  // GLib's list follows LANGUAGE, LC_ALL, LC_MESSAGES and LANG, most preferred first, each name
  // followed by its more general forms ("de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C").
  auto choice = std::make_unique<Choice>();
  for (const gchar* const* name = g_get_language_names(); name != nullptr && *name != nullptr;
       ++name) {
    choice->localeNames.emplace_back(*name);
  }
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::shared_ptr<FirstInput>> waiting(
            static_cast<std::shared_ptr<FirstInput>*>(data));
        auto* done = static_cast<Choice*>(g_task_propagate_pointer(G_TASK(result), nullptr));
        const std::unique_ptr<Choice> owned(done);
        FirstInput& pending = **waiting;
        if (owned && pending.view != nullptr) {
          pending.languages = std::move(owned->languages);
          applyWhenReady(pending);
        }
      },
      new std::shared_ptr<FirstInput>(wait));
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
