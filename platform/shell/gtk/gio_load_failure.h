// GIO's and the network stack's errors, as the web engine reports a failed load, mapped to the
// portable reasons of the failure page.
#pragma once

#include <glib.h>

#include "platform/shell/failure_page.h"

namespace corvelle::shell {

LoadFailure loadFailureOf(const GError* error);

}  // namespace corvelle::shell
