#include "platform/shell/gtk/gtk_input.h"

#include <gdk/gdkkeysyms.h>

#include <utility>
#include <vector>

namespace corvelle::shell {

WindowInput::Shortcut WindowInput::shortcutOf(const GdkEventKey* event) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  const bool shift = (modifiers & GDK_SHIFT_MASK) != 0;
  // Shift is part of typing "+" on many layouts, so the zoom keys take it either way.
  const guint withoutShift = modifiers & ~GDK_SHIFT_MASK;
  if (modifiers == 0 || modifiers == GDK_SHIFT_MASK) {
    switch (key) {
      case GDK_KEY_F5:
        return shift ? Shortcut::reloadFromServer : Shortcut::reload;
      case GDK_KEY_F3:
        return shift ? Shortcut::findPrevious : Shortcut::findNext;
      case GDK_KEY_F11:
        return shift ? Shortcut::none : Shortcut::fullscreen;
      case GDK_KEY_Escape:
        return shift ? Shortcut::none : Shortcut::escape;
      default:
        return Shortcut::none;
    }
  }
  if (withoutShift == GDK_CONTROL_MASK) {
    switch (key) {
      case GDK_KEY_r:
        return shift ? Shortcut::reloadFromServer : Shortcut::reload;
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_KP_Add:
        return Shortcut::zoomIn;
      case GDK_KEY_minus:
      case GDK_KEY_underscore:
      case GDK_KEY_KP_Subtract:
        return Shortcut::zoomOut;
      case GDK_KEY_0:
      case GDK_KEY_KP_0:
      case GDK_KEY_KP_Insert:  // keypad 0 with Num Lock off
        return Shortcut::zoomReset;
      case GDK_KEY_p:
        return shift ? Shortcut::none : Shortcut::print;
      case GDK_KEY_f:
        return shift ? Shortcut::none : Shortcut::find;
      case GDK_KEY_g:
        return shift ? Shortcut::findPrevious : Shortcut::findNext;
      case GDK_KEY_w:
      case GDK_KEY_q:
        return shift ? Shortcut::none : Shortcut::close;
      default:
        return Shortcut::none;
    }
  }
  if (modifiers == GDK_MOD1_MASK) {
    switch (key) {
      case GDK_KEY_Left:
      case GDK_KEY_KP_Left:
        return Shortcut::back;
      case GDK_KEY_Right:
      case GDK_KEY_KP_Right:
        return Shortcut::forward;
      default:
        return Shortcut::none;
    }
  }
  return Shortcut::none;
}

WindowInput::WindowInput(WebKitWebView* webView, WindowKeyActions actions)
    : webView_(WEBKIT_WEB_VIEW(g_object_ref(webView))), actions_(std::move(actions)) {
  // The web view's own handler hands every key to the page first and stops the signal there; a
  // key the page leaves alone comes back through the signal a second time, and only then reaches
  // a handler connected after it. So an editor that takes Ctrl+P itself keeps it.
  g_signal_connect_after(webView, "key-press-event", G_CALLBACK(onKeyPress), this);
  // Alt+Left and Alt+Right never come back: the engine counts every arrow key as handled (it
  // moves the caret or tries to scroll). History keys are therefore taken before the page.
  g_signal_connect(webView, "key-press-event", G_CALLBACK(onKeyPressBeforePage), this);
  // The wheel cannot wait for the page: the engine scrolls a scrollable page with Ctrl + wheel
  // and reports it handled, so the zoom is decided before the page sees the event.
  g_signal_connect(webView, "scroll-event", G_CALLBACK(onScroll), this);
  g_signal_connect(webView, "context-menu", G_CALLBACK(onContextMenu), this);
  // The window's own controls (the find bar) leave these keys alone; they reach the window
  // after its focused widget has passed on them, never before the page.
  if (GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(webView)); GTK_IS_WINDOW(toplevel)) {
    window_.reset(GTK_WIDGET(g_object_ref(toplevel)));
    g_signal_connect_after(toplevel, "key-press-event", G_CALLBACK(onWindowKeyPress), this);
  }
}

WindowInput::~WindowInput() {
  g_signal_handlers_disconnect_by_data(webView_.get(), this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_.get(), this);
  }
}

gboolean WindowInput::onWindowKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  const Shortcut shortcut = shortcutOf(event);
  if (shortcut != Shortcut::close && shortcut != Shortcut::fullscreen) {
    return FALSE;
  }
  return static_cast<WindowInput*>(data)->act(shortcut);
}

gboolean WindowInput::onKeyPressBeforePage(GtkWidget*, GdkEventKey* event, gpointer data) {
  const Shortcut shortcut = shortcutOf(event);
  if (shortcut != Shortcut::back && shortcut != Shortcut::forward) {
    return FALSE;
  }
  return static_cast<WindowInput*>(data)->act(shortcut);
}

gboolean WindowInput::onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  return static_cast<WindowInput*>(data)->act(shortcutOf(event));
}

gboolean WindowInput::act(Shortcut shortcut) {
  WebKitWebView* webView = webView_.get();
  switch (shortcut) {
    case Shortcut::none:
      return FALSE;
    case Shortcut::reload:
      webkit_web_view_reload(webView);
      return TRUE;
    case Shortcut::reloadFromServer:
      webkit_web_view_reload_bypass_cache(webView);
      return TRUE;
    case Shortcut::zoomIn:
      zoom(ZoomCommand::in);
      return TRUE;
    case Shortcut::zoomOut:
      zoom(ZoomCommand::out);
      return TRUE;
    case Shortcut::zoomReset:
      zoom(ZoomCommand::reset);
      return TRUE;
    case Shortcut::print:
      print();
      return TRUE;
    case Shortcut::back:
      if (webkit_web_view_can_go_back(webView)) {
        webkit_web_view_go_back(webView);
      }
      return TRUE;
    case Shortcut::forward:
      if (webkit_web_view_can_go_forward(webView)) {
        webkit_web_view_go_forward(webView);
      }
      return TRUE;
    case Shortcut::find:
      actions_.find();
      return TRUE;
    case Shortcut::findNext:
    case Shortcut::findPrevious:
      actions_.findAgain(shortcut == Shortcut::findNext);
      return TRUE;
    case Shortcut::fullscreen:
      actions_.toggleFullscreen();
      return TRUE;
    case Shortcut::escape:
      // Escape is the page's key unless it ends the window's full screen.
      return actions_.leaveFullscreen() ? TRUE : FALSE;
    case Shortcut::close:
      actions_.close();
      return TRUE;
  }
  return FALSE;
}

gboolean WindowInput::onScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<WindowInput*>(data);
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK) {
    return FALSE;
  }
  double delta = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      delta = 1;
      break;
    case GDK_SCROLL_DOWN:
      delta = -1;
      break;
    case GDK_SCROLL_SMOOTH:
      // GDK's smooth deltas grow downwards, one unit a notch.
      delta = -event->delta_y;
      break;
    default:
      // Sideways scrolling with Ctrl held neither zooms nor reaches the page as a scroll.
      return TRUE;
  }
  for (int steps = self->wheel_.steps(delta); steps != 0; steps += steps > 0 ? -1 : 1) {
    self->zoom(steps > 0 ? ZoomCommand::in : ZoomCommand::out);
  }
  return TRUE;
}

gboolean WindowInput::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) {
  // No way into the page's insides from its menu, whatever turned the developer items on.
  std::vector<WebKitContextMenuItem*> remove;
  for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    if (webkit_context_menu_item_get_stock_action(item) ==
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
      remove.push_back(item);
    }
  }
  for (WebKitContextMenuItem* item : remove) {
    webkit_context_menu_remove(menu, item);
  }
  // A separator that led to the removed items would now end the menu.
  const guint count = webkit_context_menu_get_n_items(menu);
  if (!remove.empty() && count > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
    if (webkit_context_menu_item_is_separator(last)) {
      webkit_context_menu_remove(menu, last);
    }
  }
  return FALSE;  // the menu shows
}

void WindowInput::zoom(ZoomCommand command) {
  WebKitWebView* webView = webView_.get();
  webkit_web_view_set_zoom_level(webView,
                                 zoomLevelAfter(webkit_web_view_get_zoom_level(webView), command));
}

void WindowInput::print() {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(webView_.get()));
  printing_.reset(webkit_print_operation_new(webView_.get()));
  // Runs the system's print dialog; printing goes on after it closes.
  webkit_print_operation_run_dialog(printing_.get(),
                                    GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
}

}  // namespace corvelle::shell
