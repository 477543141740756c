#include "platform/shell/gtk/gio_load_failure.h"

#include <gio/gio.h>

namespace corvelle::shell {

LoadFailure loadFailureOf(const GError* error) {
  if (error == nullptr) {
    return LoadFailure::other;
  }
  if (error->domain == G_RESOLVER_ERROR) {
    // "Not found" and "temporary failure" alike: to the user, the name did not resolve.
    return LoadFailure::hostNotFound;
  }
  if (error->domain == G_TLS_ERROR) {
    return LoadFailure::secureConnection;
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadFailure::connectionRefused;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailure::timedOut;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return LoadFailure::networkUnreachable;
      default:
        return LoadFailure::other;
    }
  }
  return LoadFailure::other;
}

}  // namespace corvelle::shell
