// The page's life at its ends: the close that asks the page first, the unload that every orderly
// end gives it, and what happens when the process rendering it ends on its own. The writer's last
// words are saved by the page itself (its beforeunload question, the requests of its pagehide and
// visibilitychange handlers); the window's part is to give it every one of those chances, and
// never to leave a picture of a dead page that looks as if it took typing.
#include <utility>

#include "platform/shell/app_core.h"
#include "platform/shell/gtk/gtk_failure_page.h"
#include "platform/shell/gtk/gtk_window.h"

namespace corvelle::shell {
namespace {

// How long a page may take over its beforeunload before the close goes on without it; a page
// that hangs must not keep the window open for ever. The writer's own answer has no limit.
constexpr guint kPageAnswerMilliseconds = 3000;
// The bound on the unload, from the request to the end, however the page behaves.
constexpr guint kUnloadBoundMilliseconds = 2000;
// Once the page has been left, what its handlers sent is with the network process, which ends
// with this one: a moment for those requests to be written out.
constexpr guint kDrainMilliseconds = 30;

constexpr const char* kLeftPage = "about:blank";

constexpr const char* kCloseQuestion = "Leave Corvelle?";
constexpr const char* kPageQuestion = "Leave this page?";
constexpr const char* kQuestionDetail = "Changes you made may not be saved.";
constexpr const char* kLeaveLabel = "Leave";
constexpr const char* kStayLabel = "Stay";

}  // namespace

void GtkShellWindow::stopTimer(guint& timer) {
  if (timer != 0) {
    g_source_remove(timer);
    timer = 0;
  }
}

// ---- the close ----

void GtkShellWindow::askToClose(std::function<void()> approved) {
  if (window_ == nullptr || webView_ == nullptr) {
    return;
  }
  if (closing_ != Closing::no) {
    // Asked again while the question is up: bring it to the front rather than ask twice.
    if (question_ != nullptr) {
      gtk_window_present(GTK_WINDOW(question_));
    }
    return;
  }
  closing_ = Closing::asking;
  closeApproved_ = std::move(approved);
  answerTimer_ = g_timeout_add(
      kPageAnswerMilliseconds,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShellWindow*>(data);
        self->answerTimer_ = 0;
        if (self->question_ == nullptr) {
          self->pageLetsClose();
        }
        return G_SOURCE_REMOVE;
      },
      this);
  // Runs the page's beforeunload; the engine answers with "close" when the page lets it, and
  // with a script dialog when the page wants to stay.
  webkit_web_view_try_close(webView_);
}

void GtkShellWindow::pageLetsClose() {
  if (closing_ != Closing::asking) {
    return;
  }
  stopTimer(answerTimer_);
  auto approved = std::exchange(closeApproved_, nullptr);
  closing_ = Closing::no;
  if (approved) {
    approved();
  }
}

void GtkShellWindow::onWebViewClose(WebKitWebView*, gpointer data) {
  // Only a close the window asked for: a page's own window.close() never ends the program.
  static_cast<GtkShellWindow*>(data)->pageLetsClose();
}

gboolean GtkShellWindow::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    return FALSE;  // the page's own alert, confirm and prompt keep the engine's dialogs
  }
  if (self->closing_ == Closing::unloading || self->window_ == nullptr) {
    // The end has been decided; leaving the page is how its unload is delivered.
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }
  if (self->pendingDialog_ != nullptr) {
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  // The writer decides now, however long that takes.
  self->stopTimer(self->answerTimer_);
  self->pendingDialog_ = webkit_script_dialog_ref(dialog);
  const char* question = self->closing_ == Closing::asking ? kCloseQuestion : kPageQuestion;
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(self->window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", kQuestionDetail);
  gtk_window_set_title(GTK_WINDOW(box), question);
  gtk_dialog_add_button(GTK_DIALOG(box), kLeaveLabel, GTK_RESPONSE_ACCEPT);
  gtk_dialog_add_button(GTK_DIALOG(box), kStayLabel, GTK_RESPONSE_CANCEL);
  // Enter, Escape and closing the box all keep the writer's work.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  g_signal_connect(
      box, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer window) {
        static_cast<GtkShellWindow*>(window)->answerQuestion(response == GTK_RESPONSE_ACCEPT);
      }),
      self);
  self->question_ = box;
  gtk_widget_show(box);
  if (GtkWidget* stay = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL)) {
    gtk_widget_grab_focus(stay);
  }
  return TRUE;
}

void GtkShellWindow::answerQuestion(bool leave) {
  if (GtkWidget* box = std::exchange(question_, nullptr)) {
    g_signal_handlers_disconnect_by_data(box, this);
    gtk_widget_destroy(box);
  }
  if (WebKitScriptDialog* dialog = std::exchange(pendingDialog_, nullptr)) {
    webkit_script_dialog_confirm_set_confirmed(dialog, leave ? TRUE : FALSE);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  }
  if (closing_ != Closing::asking) {
    return;
  }
  if (!leave) {
    // "Stay": nothing was closed, written or told; the window is as it was.
    closing_ = Closing::no;
    closeApproved_ = nullptr;
    stopTimer(answerTimer_);
    return;
  }
  // The engine now reports the page's consent through "close"; should the page die first, the
  // close goes on all the same.
  stopTimer(answerTimer_);
  answerTimer_ = g_timeout_add(
      kPageAnswerMilliseconds,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShellWindow*>(data);
        self->answerTimer_ = 0;
        self->pageLetsClose();
        return G_SOURCE_REMOVE;
      },
      this);
}

// ---- the unload ----

void GtkShellWindow::unloadAndClose() {
  if (window_ == nullptr || closing_ == Closing::unloading) {
    return;
  }
  stopTimer(answerTimer_);
  closeApproved_ = nullptr;
  closing_ = Closing::unloading;
  if (question_ != nullptr || pendingDialog_ != nullptr) {
    answerQuestion(true);
  }
  // The window's last place and size, read while it is still on screen.
  emit(WindowEvent{WindowEventKind::closeRequested, {}, {}});
  unloadTimer_ = g_timeout_add(
      kUnloadBoundMilliseconds,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShellWindow*>(data);
        self->unloadTimer_ = 0;
        self->destroyNow();
        return G_SOURCE_REMOVE;
      },
      this);
  // Hidden, the page hears visibilitychange; left, it hears pagehide and unload. Both reach the
  // page in this order, before the empty page commits.
  gtk_widget_hide(window_);
  webkit_web_view_load_uri(webView_, kLeftPage);
}

void GtkShellWindow::unloadDone() {
  if (closing_ != Closing::unloading || drainTimer_ != 0) {
    return;
  }
  drainTimer_ = g_timeout_add(
      kDrainMilliseconds,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShellWindow*>(data);
        self->drainTimer_ = 0;
        self->destroyNow();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShellWindow::destroyNow() {
  stopTimer(answerTimer_);
  stopTimer(unloadTimer_);
  stopTimer(drainTimer_);
  if (window_ != nullptr) {
    gtk_widget_destroy(window_);  // "destroy" tells the shell
  }
}

// ---- the renderer's end ----

void GtkShellWindow::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                            gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->stepHold(HoldEvent::rendererEnded, webkit_web_view_get_uri(self->webView_));
  switch (self->closing_) {
    case Closing::unloading:
      // Nothing is left to unload.
      self->destroyNow();
      return;
    case Closing::asking:
      // Nor anybody to ask.
      if (self->question_ != nullptr || self->pendingDialog_ != nullptr) {
        self->answerQuestion(true);
      }
      self->pageLetsClose();
      return;
    case Closing::no:
      break;
  }
  // The picture of the dead page stays until something else is shown: do it from the loop, at
  // once, rather than inside the engine's own report.
  self->core_.backend().post([weak = self->weak_from_this()] {
    if (auto window = weak.lock()) {
      window->rendererEnded();
    }
  });
}

void GtkShellWindow::rendererEnded() {
  if (webView_ == nullptr || closing_ != Closing::no) {
    return;
  }
  const std::string page = mainFrameReturn_.lastAllowedPage();
  if (rendererWatch_.rendererEnded(RendererWatch::Clock::now()) ==
          RendererRecovery::showStoppedPage &&
      failurePage_ && failurePage_->showStopped(page)) {
    return;
  }
  // The page's own saved drafts come back with it.
  webkit_web_view_load_uri(webView_, page.c_str());
}

}  // namespace corvelle::shell
