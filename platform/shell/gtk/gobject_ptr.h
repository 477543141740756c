// Ownership of GObject references in C++ scopes.
#pragma once

#include <glib-object.h>

#include <memory>

namespace corvelle::shell {

// Gives up one reference, so a pointer handed to GObjectPtr must bring a reference of its own; a
// borrowed object needs g_object_ref first.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) {
      g_object_unref(object);
    }
  }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const {
    if (error != nullptr) {
      g_error_free(error);
    }
  }
};

using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Frees each string and then the array, so GStrvPtr must own both, up to the closing null.
struct GStrvDeleter {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};

using GStrvPtr = std::unique_ptr<gchar*, GStrvDeleter>;

}  // namespace corvelle::shell
