// Spell checking in every editable field of the engine's pages, in the user's languages.
#pragma once

#include <webkit2/webkit2.h>

namespace corvelle::shell {

// Turns spell checking on for `view`'s context with the dictionaries that fit the user's locale
// (see spellCheckingLanguages); leaves it off when the system has no usable dictionary at all, and
// then loads none. Returns at once: the languages are chosen on a thread of its own from the
// locale and the dictionary files. The engine loads the dictionaries themselves on the main thread
// (tens of milliseconds, several megabytes for one language), so that waits for the writer's first
// key or button press in the view, and happens before the engine handles it: the first typed word
// is checked. Main thread.
void enableSpellCheckingOnFirstInput(WebKitWebView* view);

}  // namespace corvelle::shell
