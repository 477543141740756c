#include "platform/shell/gtk/gtk_notifier.h"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/shell/gtk/gobject_ptr.h"

namespace corvelle::shell {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kShowFolderAction = "show-folder";
// The action a click on the notice itself invokes.
constexpr const char* kDefaultAction = "default";
constexpr int kCallTimeoutMs = 10000;
// Notices whose closing the service never reported are forgotten beyond this many.
constexpr std::size_t kMaxRememberedNotices = 64;

using Clicked = std::function<void(const std::string& token)>;
using Closed = std::function<void()>;

struct Notice {
  std::string summary;
  std::string body;  // markup-escaped: services may read the body as markup
  std::string folder;
  std::uint64_t page = 0;  // a page's notice: its number; 0 for a download's
  Clicked clicked;
  Closed closed;
};

// A shown notice: where its action leads, and who may invoke it (the unique bus name of the
// service that answered, so that no other client on the bus can act in its name).
struct Shown {
  std::string folder;
  std::string owner;
  std::uint64_t page = 0;
  Clicked clicked;
  Closed closed;
  std::string token;  // the desktop's activation token that came before the click
};

}  // namespace

struct DesktopNotifier::State {
  std::string appName;
  std::string iconName;
  std::uint64_t lastPage = 0;
  std::map<std::uint64_t, guint32> pageIds;   // page notice -> the service's id
  std::vector<std::uint64_t> closeWhenShown;  // closed by the page before the service answered
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GObjectPtr<GDBusConnection> bus;
  bool connecting = false;
  guint actionSubscription = 0;
  guint closedSubscription = 0;
  guint tokenSubscription = 0;
  std::vector<Notice> waiting;  // until the bus is there
  std::map<guint32, Shown> shown;
};

namespace {

using WeakState = std::weak_ptr<DesktopNotifier::State>;

struct NotifyCall {
  WeakState state;
  Notice notice;
};

void closeOnDesktop(const std::shared_ptr<DesktopNotifier::State>& state, guint32 id);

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
    g_variant_get(parameters, "(u&s)", &id, &action);
    auto found = state->shown.find(id);
    if (found == state->shown.end() || found->second.owner != sender) {
      return;
    }
    if (found->second.page == 0 && g_strcmp0(action, kShowFolderAction) == 0) {
      openFolder(found->second.folder);
    } else if (found->second.page != 0 && g_strcmp0(action, kDefaultAction) == 0 &&
               found->second.clicked) {
      // The callback may close the notice, which changes the table.
      Clicked clicked = found->second.clicked;
      const std::string token = std::exchange(found->second.token, {});
      clicked(token);
    }
  } else if (g_strcmp0(signal, "ActivationToken") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    auto found = state->shown.find(id);
    if (found != state->shown.end() && found->second.owner == sender) {
      found->second.token = token != nullptr ? token : "";
    }
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    auto found = state->shown.find(id);
    if (found != state->shown.end() && found->second.owner == sender) {
      Closed closed = std::move(found->second.closed);
      state->pageIds.erase(found->second.page);
      state->shown.erase(found);
      if (closed) {
        closed();
      }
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
  const std::uint64_t page = call->notice.page;
  auto dropped = std::find(state->closeWhenShown.begin(), state->closeWhenShown.end(), page);
  const bool closedMeanwhile = page != 0 && dropped != state->closeWhenShown.end();
  if (closedMeanwhile) {
    state->closeWhenShown.erase(dropped);
  }
  rawError = nullptr;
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
  if (closedMeanwhile) {
    closeOnDesktop(state, id);
    return;
  }
  if (state->shown.size() >= kMaxRememberedNotices) {
    state->pageIds.erase(state->shown.begin()->second.page);
    state->shown.erase(state->shown.begin());
  }
  state->shown[id] = Shown{call->notice.folder,
                           owner,
                           page,
                           std::move(call->notice.clicked),
                           std::move(call->notice.closed),
                           {}};
  if (page != 0) {
    state->pageIds[page] = id;
  }
}

void closeOnDesktop(const std::shared_ptr<DesktopNotifier::State>& state, guint32 id) {
  g_dbus_connection_call(state->bus.get(), kService, kPath, kInterface, "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         state->cancellable.get(), nullptr, nullptr);
}

void send(const std::shared_ptr<DesktopNotifier::State>& state, const Notice& notice) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (notice.page == 0) {
    g_variant_builder_add(&actions, "s", kShowFolderAction);
    g_variant_builder_add(&actions, "s", "Show in folder");
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("transfer.complete"));
  } else {
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", "Open");
  }
  if (!state->iconName.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(state->iconName.c_str()));
  }

  GObjectPtr<GDBusMessage> message(
      g_dbus_message_new_method_call(kService, kPath, kInterface, "Notify"));
  g_dbus_message_set_body(
      message.get(),
      g_variant_new("(susssasa{sv}i)", state->appName.c_str(), 0U, state->iconName.c_str(),
                    notice.summary.c_str(), notice.body.c_str(), &actions, &hints, -1));
  g_dbus_connection_send_message_with_reply(
      state->bus.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr,
      state->cancellable.get(), onNotified, new NotifyCall{state, notice});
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
  std::vector<Notice> waiting = std::move(state->waiting);
  state->waiting.clear();
  if (!bus) {
    return;  // no session bus: the notices are dropped; a later one tries again
  }
  // The connection is shared with the rest of the process; a bus that goes away must not end
  // the program, which is what a shared connection does by default.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  state->bus = std::move(bus);
  state->actionSubscription = subscribe(state, "ActionInvoked");
  state->closedSubscription = subscribe(state, "NotificationClosed");
  state->tokenSubscription = subscribe(state, "ActivationToken");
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

void postNotice(const std::shared_ptr<DesktopNotifier::State>& state, Notice notice) {
  if (state->bus) {
    send(state, notice);
    return;
  }
  state->waiting.push_back(std::move(notice));
  if (!state->connecting) {
    state->connecting = true;
    g_bus_get(G_BUS_TYPE_SESSION, state->cancellable.get(), onBus, new WeakState(state));
  }
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::string appName, std::string iconName)
    : state_(std::make_shared<State>()) {
  state_->appName = std::move(appName);
  state_->iconName = std::move(iconName);
}

DesktopNotifier::~DesktopNotifier() {
  g_cancellable_cancel(state_->cancellable.get());
  if (state_->bus) {
    g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->actionSubscription);
    g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->closedSubscription);
    g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->tokenSubscription);
  }
}

void DesktopNotifier::downloadComplete(const std::string& fileName, const std::string& folder) {
  postNotice(state_, Notice{"Download complete",
                            escaped(fileName + " was saved in " + displayName(folder)),
                            folder,
                            0,
                            {},
                            {}});
}

std::uint64_t DesktopNotifier::pageNotice(const std::string& title, const std::string& body,
                                          std::function<void(const std::string& token)> clicked,
                                          std::function<void()> closed) {
  const std::uint64_t page = ++state_->lastPage;
  // The summary is plain text by the protocol; the body may be read as markup.
  postNotice(state_, Notice{title, escaped(body), {}, page, std::move(clicked), std::move(closed)});
  return page;
}

void DesktopNotifier::closePageNotice(std::uint64_t notice) {
  if (auto found = state_->pageIds.find(notice); found != state_->pageIds.end()) {
    const guint32 id = found->second;
    state_->pageIds.erase(found);
    state_->shown.erase(id);
    closeOnDesktop(state_, id);
    return;
  }
  auto waiting = std::find_if(state_->waiting.begin(), state_->waiting.end(),
                              [notice](const Notice& item) { return item.page == notice; });
  if (waiting != state_->waiting.end()) {
    state_->waiting.erase(waiting);
  } else if (notice != 0 && notice <= state_->lastPage) {
    state_->closeWhenShown.push_back(notice);  // the service has not answered yet
  }
}

}  // namespace corvelle::shell
