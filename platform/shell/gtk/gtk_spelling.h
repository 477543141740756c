// Spell checking in every editable field of the engine's pages, in the user's languages.
#pragma once

#include <webkit2/webkit2.h>

namespace corvelle::shell {

// Turns spell checking on for `context` with the dictionaries that fit the user's locale (see
// spellCheckingLanguages); leaves it off when the system has no usable dictionary at all.
void enableSpellChecking(WebKitWebContext* context);

}  // namespace corvelle::shell
