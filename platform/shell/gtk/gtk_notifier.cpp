/*
 * Tells the user over the session bus that a download has finished, and opens its folder when the
 * notice's action is invoked. The first notice starts an asynchronous connection, and notices wait
 * in a queue until it is ready; later ones are sent directly. The reply to each call supplies the
 * id under which the folder is remembered, and incoming signals are matched against that id.
 * Callbacks hold weak references to the shared state, so they may run after the notifier is gone.
 * Nothing is locked: GIO delivers the callbacks in the main context that was the thread's default
 * when the work began.
 */
#include "platform/shell/gtk/gtk_notifier.h"

#include <gio/gio.h>

#include <map>
#include <vector>

#include "platform/shell/gtk/gobject_ptr.h"

namespace corvelle::shell {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kShowFolderAction = "show-folder";
constexpr int kCallTimeoutMs = 10000;
// Notices whose closing the service never reported are forgotten beyond this many.
constexpr std::size_t kMaxRememberedNotices = 64;

struct Notice {
  std::string summary;
  std::string body;  // markup-escaped: services may read the body as markup
  std::string folder;
};

// A shown notice: where its action leads, and who may invoke it (the unique bus name of the
// service that answered, so that no other client on the bus can act in its name).
struct Shown {
  std::string folder;
  std::string owner;
};

}  // namespace

struct DesktopNotifier::State {
  std::string appName;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GObjectPtr<GDBusConnection> bus;
  // True from the connection request until onBus runs, so downloads finishing in between only join
  // the queue.
  bool connecting = false;
  guint actionSubscription = 0;
  guint closedSubscription = 0;
  std::vector<Notice> waiting;  // until the bus is there
  // Keyed by the id the service returned; ordered, so begin() is the lowest id.
  std::map<guint32, Shown> shown;
};

namespace {

using WeakState = std::weak_ptr<DesktopNotifier::State>;

struct NotifyCall {
  WeakState state;
  std::string folder;
};

void openFolder(const std::string& folder) {
  GError* rawError = nullptr;
  // Fails for a path that is not absolute, and then nothing is opened.
  GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, &rawError));
  GErrorPtr error(rawError);
  if (!uri) {
    return;
  }
  // The system's handler for folders (its file manager); a failure leaves nothing to do.
  rawError = nullptr;
  g_app_info_launch_default_for_uri(uri.get(), nullptr, &rawError);
  GErrorPtr launchError(rawError);
}

// The weak pointer in `data` belongs to the subscription and serves every signal, so it must not
// be deleted here.
void onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
              const gchar* signal, GVariant* parameters, gpointer data) {
  auto state = static_cast<WeakState*>(data)->lock();
  if (!state || sender == nullptr) {
    return;
  }
  if (g_strcmp0(signal, "ActionInvoked") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    // "&s" borrows the string from `parameters`, so `action` is not freed and must not outlive
    // them.
    g_variant_get(parameters, "(u&s)", &id, &action);
    auto found = state->shown.find(id);
    if (found != state->shown.end() && found->second.owner == sender &&
        g_strcmp0(action, kShowFolderAction) == 0) {
      openFolder(found->second.folder);
    }
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    auto found = state->shown.find(id);
    if (found != state->shown.end() && found->second.owner == sender) {
      // Forgetting a closed notice keeps its folder from being matched if the service uses the id
      // again.
      state->shown.erase(found);
    }
  }
}

void freeWeakState(gpointer data) {
  delete static_cast<WeakState*>(data);
}

// Needs `state->bus` to be set. Each subscription owns its own WeakState, which GIO releases
// through freeWeakState after unsubscribing.
guint subscribe(const std::shared_ptr<DesktopNotifier::State>& state, const char* signal) {
  return g_dbus_connection_signal_subscribe(state->bus.get(), kService, kInterface, signal, kPath,
                                            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal,
                                            new WeakState(state), freeWeakState);
}

void onNotified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
  GError* rawError = nullptr;
  GObjectPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_finish(
      G_DBUS_CONNECTION(source), result, &rawError));
  GErrorPtr error(rawError);
  auto state = call->state.lock();
  if (!reply || !state) {
    return;
  }
  rawError = nullptr;
  // An error reply still arrives as a message and passes the check above, so it has to be
  // recognised here before the body is read.
  if (g_dbus_message_to_gerror(reply.get(), &rawError)) {
    GErrorPtr serviceError(rawError);  // no notification service: the notice is dropped
    return;
  }
  GVariant* body = g_dbus_message_get_body(reply.get());
  const gchar* owner = g_dbus_message_get_sender(reply.get());
  if (body == nullptr || owner == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
    return;
  }
  guint32 id = 0;
  g_variant_get(body, "(u)", &id);
  // Makes room before inserting: with 64 remembered, the lowest id goes and the new one brings the
  // count back to 64. The action of a forgotten notice no longer does anything.
  if (state->shown.size() >= kMaxRememberedNotices) {
    state->shown.erase(state->shown.begin());
  }
  state->shown[id] = Shown{call->folder, owner};
}

void send(const std::shared_ptr<DesktopNotifier::State>& state, const Notice& notice) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions are listed as pairs, first the key that comes back in ActionInvoked, then the label
  // shown.
  g_variant_builder_add(&actions, "s", kShowFolderAction);
  g_variant_builder_add(&actions, "s", "Show in folder");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("transfer.complete"));

  GObjectPtr<GDBusMessage> message(
      g_dbus_message_new_method_call(kService, kPath, kInterface, "Notify"));
  // The 0 replaces no earlier notice, and -1 leaves the display time to the service. g_variant_new
  // consumes both builders, so they need no clearing.
  g_dbus_message_set_body(message.get(), g_variant_new("(susssasa{sv}i)", state->appName.c_str(),
                                                       0U, "", notice.summary.c_str(),
                                                       notice.body.c_str(), &actions, &hints, -1));
  // onNotified runs on timeout and cancellation too, so the NotifyCall is always freed there.
  g_dbus_connection_send_message_with_reply(
      state->bus.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr,
      state->cancellable.get(), onNotified, new NotifyCall{state, notice.folder});
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WeakState> weak(static_cast<WeakState*>(data));
  GError* rawError = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &rawError));
  GErrorPtr error(rawError);
  auto state = weak->lock();
  if (!state) {
    return;
  }
  state->connecting = false;
  // The queue is emptied before the bus is checked, so a failed connection leaves no old notices
  // for the next attempt to send.
  std::vector<Notice> waiting = std::move(state->waiting);
  state->waiting.clear();
  if (!bus) {
    return;  // no session bus: the notices are dropped; a later one tries again
  }
  // The connection is shared with the rest of the process; a bus that goes away must not end
  // the program, which is what a shared connection does by default.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  // The bus is stored first because subscribe and send read it from the state; subscribing comes
  // before the queued notices go out.
  state->bus = std::move(bus);
  state->actionSubscription = subscribe(state, "ActionInvoked");
  state->closedSubscription = subscribe(state, "NotificationClosed");
  for (const Notice& notice : waiting) {
    send(state, notice);
  }
}

// Gives a readable UTF-8 form for the text only; the original path is kept for opening the folder.
std::string displayName(const std::string& path) {
  GCharPtr name(g_filename_display_name(path.c_str()));
  return name ? std::string(name.get()) : std::string();
}

std::string escaped(const std::string& text) {
  GCharPtr markup(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
  return markup ? std::string(markup.get()) : std::string();
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::string appName) : state_(std::make_shared<State>()) {
  state_->appName = std::move(appName);
}

// Cancelled calls still reach their callbacks later, where locking the weak pointer fails and they
// just free their data.
DesktopNotifier::~DesktopNotifier() {
  g_cancellable_cancel(state_->cancellable.get());
  if (state_->bus) {
    g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->actionSubscription);
    g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->closedSubscription);
  }
}

void DesktopNotifier::downloadComplete(const std::string& fileName, const std::string& folder) {
  Notice notice{"Download complete", escaped(fileName + " was saved in " + displayName(folder)),
                folder};
  if (state_->bus) {
    send(state_, notice);
    return;
  }
  state_->waiting.push_back(std::move(notice));
  if (!state_->connecting) {
    state_->connecting = true;
    g_bus_get(G_BUS_TYPE_SESSION, state_->cancellable.get(), onBus, new WeakState(state_));
  }
}

}  // namespace corvelle::shell
