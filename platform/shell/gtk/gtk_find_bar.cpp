#include "platform/shell/gtk/gtk_find_bar.h"

#include <gdk/gdkkeysyms.h>

namespace corvelle::shell {
namespace {

// The bar's look: a light card with a soft shadow over the page's corner, the field and buttons
// flat inside it, the count in a quieter colour, and the field tinted when nothing matches.
constexpr const char* kStyle = R"css(
.corvelle-find-bar {
  background-color: #ffffff;
  border: 1px solid rgba(0, 0, 0, 0.14);
  border-radius: 8px;
  box-shadow: 0 2px 8px rgba(0, 0, 0, 0.18);
  padding: 4px 6px;
}
.corvelle-find-bar entry {
  min-width: 220px;
  border-radius: 5px;
}
.corvelle-find-bar entry.no-results {
  background-color: #fdecea;
}
.corvelle-find-bar .corvelle-find-count {
  color: #5f6368;
  min-width: 110px;
  padding: 0 6px;
}
.corvelle-find-bar button {
  min-width: 24px;
  min-height: 24px;
  padding: 2px;
}
)css";

// The page's focus and selection when the bar opened, kept in a script world of the program's own
// (the page's scripts cannot see or change it), and given back when the bar closes: the engine's
// search moves the selection to each match it shows.
constexpr const char* kScriptWorld = "corvelle-find";
constexpr const char* kRememberFocus = R"js(
(() => {
  const focused = document.activeElement;
  const selection = window.getSelection();
  let start = null, end = null, direction = null;
  try {
    if (focused && typeof focused.selectionStart === "number") {
      start = focused.selectionStart; end = focused.selectionEnd;
      direction = focused.selectionDirection;
    }
  } catch (_) {}
  window.corvelleFindFocus = {
    focused, start, end, direction,
    range: selection && selection.rangeCount ? selection.getRangeAt(0).cloneRange() : null,
  };
})();
)js";
constexpr const char* kRestoreFocus = R"js(
(() => {
  const kept = window.corvelleFindFocus;
  delete window.corvelleFindFocus;
  if (!kept) return;
  const { focused, start, end, direction, range } = kept;
  if (focused && focused.isConnected && focused !== document.body &&
      typeof focused.focus === "function") {
    focused.focus({ preventScroll: true });
  }
  if (focused && focused.isConnected && start !== null &&
      typeof focused.setSelectionRange === "function") {
    try { focused.setSelectionRange(start, end, direction || "none"); } catch (_) {}
  } else if (range && range.startContainer.isConnected) {
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }
})();
)js";

void installStyle() {
  static bool installed = false;
  GdkScreen* screen = gdk_screen_get_default();
  if (installed || screen == nullptr) {
    return;
  }
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  if (gtk_css_provider_load_from_data(provider.get(), kStyle, -1, nullptr)) {
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    installed = true;
  }
}

GtkWidget* iconButton(const char* icon, const char* name) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(button, name);
  gtk_widget_set_can_focus(button, FALSE);  // the keyboard stays in the field
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  return button;
}

void runInWorld(WebKitWebView* webView, const char* script) {
  webkit_web_view_evaluate_javascript(webView, script, -1, kScriptWorld, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace

FindBar::FindBar(WebKitWebView* webView)
    : webView_(WEBKIT_WEB_VIEW(g_object_ref(webView))),
      finder_(webkit_web_view_get_find_controller(webView)) {
  installStyle();
  frame_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_style_context_add_class(gtk_widget_get_style_context(frame_), "corvelle-find-bar");
  gtk_widget_set_halign(frame_, GTK_ALIGN_END);
  gtk_widget_set_valign(frame_, GTK_ALIGN_START);
  gtk_widget_set_margin_top(frame_, 8);
  gtk_widget_set_margin_end(frame_, 16);
  gtk_widget_set_no_show_all(frame_, TRUE);

  entry_ = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "Find in page");
  gtk_entry_set_icon_from_icon_name(GTK_ENTRY(entry_), GTK_ENTRY_ICON_PRIMARY,
                                    "edit-find-symbolic");
  atk_object_set_name(gtk_widget_get_accessible(entry_), "Find in page");
  count_ = gtk_label_new("");
  gtk_style_context_add_class(gtk_widget_get_style_context(count_), "corvelle-find-count");
  gtk_label_set_xalign(GTK_LABEL(count_), 0.0F);
  GtkWidget* previous = iconButton("go-up-symbolic", "Previous match");
  GtkWidget* next = iconButton("go-down-symbolic", "Next match");
  GtkWidget* done = iconButton("window-close-symbolic", "Close find bar");
  // Held here as well as by the widget tree, so that they stay valid while the window that holds
  // them is torn down.
  held_ = {GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(frame_))),
           GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(entry_))),
           GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(count_)))};
  for (GtkWidget* child : {entry_, count_, previous, next, done}) {
    gtk_box_pack_start(GTK_BOX(frame_), child, FALSE, FALSE, 0);
    gtk_widget_show(child);
  }

  g_signal_connect(entry_, "changed", G_CALLBACK(onChanged), this);
  g_signal_connect(entry_, "activate", G_CALLBACK(onActivate), this);
  g_signal_connect(entry_, "key-press-event", G_CALLBACK(onKeyPress), this);
  g_signal_connect_swapped(previous, "clicked",
                           G_CALLBACK(+[](FindBar* self) { self->step(false); }), this);
  g_signal_connect_swapped(next, "clicked", G_CALLBACK(+[](FindBar* self) { self->step(true); }),
                           this);
  g_signal_connect_swapped(done, "clicked", G_CALLBACK(+[](FindBar* self) { self->close(); }),
                           this);
  g_signal_connect(finder_, "found-text", G_CALLBACK(onFound), this);
  g_signal_connect(finder_, "failed-to-find-text", G_CALLBACK(onNotFound), this);
  g_signal_connect(webView, "load-changed", G_CALLBACK(onLoadChanged), this);
}

FindBar::~FindBar() {
  g_signal_handlers_disconnect_by_data(finder_, this);
  g_signal_handlers_disconnect_by_data(webView_.get(), this);
  g_signal_handlers_disconnect_by_data(entry_, this);
  // The buttons go with the window, which is torn down before this object.
}

bool FindBar::isOpen() const {
  return gtk_widget_get_visible(frame_) != FALSE;
}

void FindBar::open() {
  if (!isOpen()) {
    rememberPageFocus();
    gtk_widget_show(frame_);
    // The search word from the last time is found again at once.
    if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0) {
      search();
    }
  }
  gtk_widget_grab_focus(entry_);  // selects the whole word, so that typing replaces it
}

void FindBar::step(bool forward) {
  if (!isOpen() || gtk_entry_get_text_length(GTK_ENTRY(entry_)) == 0) {
    open();
    return;
  }
  if (matches_.noResults()) {
    return;
  }
  matches_.startStep(forward);
  if (forward) {
    webkit_find_controller_search_next(finder_);
  } else {
    webkit_find_controller_search_previous(finder_);
  }
}

void FindBar::close() {
  if (!isOpen()) {
    return;
  }
  webkit_find_controller_search_finish(finder_);
  gtk_widget_hide(frame_);
  gtk_widget_grab_focus(GTK_WIDGET(webView_.get()));
  restorePageFocus();
}

void FindBar::search() {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(finder_);
    matches_.clear();
    showCount();
    return;
  }
  matches_.startSearch();
  webkit_find_controller_search(
      finder_, text, WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND,
      FindCount::kMaxMatches);
}

void FindBar::showCount() {
  const std::string text = matches_.text();
  gtk_label_set_text(GTK_LABEL(count_), text.c_str());
  GtkStyleContext* style = gtk_widget_get_style_context(entry_);
  if (matches_.noResults()) {
    gtk_style_context_add_class(style, "no-results");
  } else {
    gtk_style_context_remove_class(style, "no-results");
  }
}

void FindBar::rememberPageFocus() {
  // Only when the keyboard was in the page: the bar opened from its own button keeps nothing.
  focusRemembered_ = gtk_widget_has_focus(GTK_WIDGET(webView_.get())) != FALSE;
  if (focusRemembered_) {
    runInWorld(webView_.get(), kRememberFocus);
  }
}

void FindBar::restorePageFocus() {
  if (focusRemembered_) {
    runInWorld(webView_.get(), kRestoreFocus);
  }
  focusRemembered_ = false;
}

void FindBar::onChanged(GtkEditable*, gpointer data) {
  static_cast<FindBar*>(data)->search();
}

void FindBar::onActivate(GtkEntry*, gpointer data) {
  static_cast<FindBar*>(data)->step(true);
}

gboolean FindBar::onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  const bool shift = (modifiers & GDK_SHIFT_MASK) != 0;
  const guint withoutShift = modifiers & ~GDK_SHIFT_MASK;
  if (withoutShift == 0) {
    switch (key) {
      case GDK_KEY_Escape:
        self->close();
        return TRUE;
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
      case GDK_KEY_ISO_Enter:
      case GDK_KEY_F3:
        self->step(!shift);
        return TRUE;
      default:
        return FALSE;
    }
  }
  if (withoutShift == GDK_CONTROL_MASK) {
    switch (key) {
      case GDK_KEY_g:
        self->step(!shift);
        return TRUE;
      case GDK_KEY_f:
        gtk_editable_select_region(GTK_EDITABLE(self->entry_), 0, -1);
        return TRUE;
      default:
        return FALSE;
    }
  }
  return FALSE;
}

void FindBar::onFound(WebKitFindController*, guint count, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  self->matches_.found(count);
  self->showCount();
}

void FindBar::onNotFound(WebKitFindController*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  self->matches_.notFound();
  self->showCount();
}

void FindBar::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  // Another page: the matches and the remembered focus belonged to the one before.
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->focusRemembered_ = false;
    if (self->isOpen()) {
      self->matches_.clear();
      self->showCount();
    }
  }
}

}  // namespace corvelle::shell
