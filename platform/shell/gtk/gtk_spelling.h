// Spell checking in every editable field of the engine's pages, in the user's languages.
#pragma once

#include <webkit2/webkit2.h>

namespace corvelle::shell {

// Turns spell checking on for `context` with the dictionaries that fit the user's locale (see
// spellCheckingLanguages); leaves it off when the system has no usable dictionary at all. Returns
// at once: the installed dictionaries are listed on a thread of its own (listing opens each one),
// and the choice is handed to the engine on the main thread afterwards. Main thread.
void enableSpellCheckingInBackground(WebKitWebContext* context);

}  // namespace corvelle::shell
