// libcurl, opened the first time the HTTP client calls it rather than when the program starts.
//
// The updater is libcurl's only user, and its first run comes after the app page has loaded. A
// link against the library would map libcurl, its TLS libraries and a dozen more into the
// process before the window opens; these definitions of the few functions the client calls take
// their place, and open the library on the first call. Anything that fails to open or resolve
// makes every call fail the way libcurl itself reports failure, and curl_easy_strerror names why.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>
#include <string>

namespace {

struct CurlFunctions {
  CURLcode (*globalInit)(long) = nullptr;
  CURL* (*easyInit)() = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;
  curl_version_info_data* (*versionInfo)(CURLversion) = nullptr;
  std::string failure;  // why the library is unusable; empty when it is usable
};

template <typename Function>
bool resolve(void* library, const char* name, Function& out, std::string& failure) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    failure = std::string("libcurl lacks ") + name;
    return false;
  }
  out = reinterpret_cast<Function>(symbol);
  return true;
}

const CurlFunctions& curlFunctions() {
  static CurlFunctions functions;
  static std::once_flag once;
  std::call_once(once, [] {
    // Never closed: the library keeps global state for the rest of the run.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* reason = dlerror();
      functions.failure = std::string("libcurl could not be loaded: ") +
                          (reason != nullptr ? reason : "no reason given");
      return;
    }
    CurlFunctions found;
    std::string& failure = found.failure;
    if (resolve(library, "curl_global_init", found.globalInit, failure) &&
        resolve(library, "curl_easy_init", found.easyInit, failure) &&
        resolve(library, "curl_easy_cleanup", found.easyCleanup, failure) &&
        resolve(library, "curl_easy_perform", found.easyPerform, failure) &&
        resolve(library, "curl_easy_setopt", found.easySetopt, failure) &&
        resolve(library, "curl_easy_getinfo", found.easyGetinfo, failure) &&
        resolve(library, "curl_easy_strerror", found.easyStrerror, failure) &&
        resolve(library, "curl_slist_append", found.slistAppend, failure) &&
        resolve(library, "curl_slist_free_all", found.slistFreeAll, failure) &&
        resolve(library, "curl_version_info", found.versionInfo, failure)) {
      functions = found;
      return;
    }
    functions.failure = failure;
  });
  return functions;
}

bool usable() {
  return curlFunctions().failure.empty();
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  return usable() ? curlFunctions().globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  return usable() ? curlFunctions().easyInit() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  if (usable() && handle != nullptr) {
    curlFunctions().easyCleanup(handle);
  }
}

CURLcode curl_easy_perform(CURL* handle) {
  return usable() ? curlFunctions().easyPerform(handle) : CURLE_FAILED_INIT;
}

// The option's number says what its one argument is (libcurl reads it the same way): a long, an
// object pointer, a function pointer, a curl_off_t, or a blob's pointer.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!usable()) {
    return CURLE_FAILED_INIT;
  }
  const auto set = curlFunctions().easySetopt;
  va_list arguments;
  va_start(arguments, option);
  CURLcode result = CURLE_BAD_FUNCTION_ARGUMENT;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = set(handle, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = set(handle, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using Function = void (*)();
    result = set(handle, option, va_arg(arguments, Function));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = set(handle, option, va_arg(arguments, curl_off_t));
  } else {
    result = set(handle, option, va_arg(arguments, curl_blob*));
  }
  va_end(arguments);
  return result;
}

// Every kind of information is written through the one pointer given.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!usable()) {
    return CURLE_FAILED_INIT;
  }
  va_list arguments;
  va_start(arguments, info);
  void* out = va_arg(arguments, void*);
  va_end(arguments);
  return curlFunctions().easyGetinfo(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
  return usable() ? curlFunctions().easyStrerror(code) : curlFunctions().failure.c_str();
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return usable() ? curlFunctions().slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (usable()) {
    curlFunctions().slistFreeAll(list);
  }
}

curl_version_info_data* curl_version_info(CURLversion version) {
  return usable() ? curlFunctions().versionInfo(version) : nullptr;
}

}  // extern "C"
