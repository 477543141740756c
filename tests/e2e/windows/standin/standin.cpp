// A stand-in WebView2 runtime for the end-to-end tests under Wine, where no real runtime runs.
// The real WebView2Loader.dll loads it from WEBVIEW2_BROWSER_EXECUTABLE_FOLDER and calls its
// CreateWebViewEnvironmentWithOptionsInternal export; from there the program's unmodified backend
// talks to these objects as it would to the engine. Nothing renders: the view is an empty child
// window. Navigations run through the events a real engine raises, in the same order, and the
// built-in files come from the program's own WebResourceRequested handler.
//
// The test drives it through the folder named by CORVELLE_STANDIN_DIR:
//   commands\*.cmd  one command per file, tab-separated fields (\n, \t, \r and \\ escaped),
//                   taken in name order and deleted;
//   events.jsonl    one JSON object per line for everything the program does to the engine.
// The page's end is played too: commands give the page a beforeunload handler that asks to stay
// or a script that never answers, and kill its renderer; the log tells when the question reached
// the program and when the old document's unload handlers ran.
// Newer interfaces (ICoreWebView2_2 and up) are not offered, as with an old runtime; the find
// interface aside (ICoreWebView2_28's find, ICoreWebView2Environment15's find options), which
// CORVELLE_STANDIN_FIND=0 leaves out too.
#include <objidl.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "webview2_stubs.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

// ---- small helpers ----

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // By default the pointer takes a reference of its own, as for a borrowed argument. With addRef
  // false it adopts the one the caller already holds, as after new or QueryInterface; mixing the
  // two up leaks the object or frees it early.
  explicit ComPtr(T* p, bool addRef = true) : p_(p) {
    if (p_ != nullptr && addRef) {
      p_->AddRef();
    }
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  // Copies first and swaps after, so the new object gains its reference before the old one loses
  // its own. Assigning a pointer to itself therefore cannot drop the last reference in between.
  ComPtr& operator=(const ComPtr& other) {
    ComPtr copy(other);
    std::swap(p_, copy.p_);
    return *this;
  }
  ~ComPtr() { reset(); }
  void reset() {
    if (p_ != nullptr) {
      p_->Release();
      p_ = nullptr;
    }
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands a reference to a caller's out-parameter, typed as the interface the caller asked for.
  template <class U>
  HRESULT copyTo(U** out) const {
    if (out == nullptr) {
      return E_POINTER;
    }
    *out = p_;
    // The caller owns the reference added here and has to release it. An empty pointer is still a
    // success: the caller then gets S_OK and a null result, for instance from get_Response before
    // a response was set.
    if (p_ != nullptr) {
      p_->AddRef();
    }
    return S_OK;
  }

 private:
  T* p_ = nullptr;
};

// A new object holds its first reference; the pointer adopts it.
template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...), false);
}

std::string utf8(const std::wstring& text) {
  // The conversion calls treat a length of zero as an error, so empty text is answered before
  // them. Elsewhere the explicit length keeps the terminator out of the result, and zeros inside
  // the text survive.
  if (text.empty()) {
    return {};
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Null becomes the empty string, since constructing a std::wstring from a null pointer is
// undefined.
std::wstring fromNullable(LPCWSTR text) {
  return text == nullptr ? std::wstring() : text;
}

// Returns text the COM way: a copy from CoTaskMemAlloc that the caller frees with CoTaskMemFree.
// The size counts the terminator, so "ab" takes three wide characters, which is 6 bytes where
// wchar_t has two.
HRESULT outString(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) {
    return E_OUTOFMEMORY;
  }
  memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// T is deduced from both arguments, so they must agree. Where the stored type differs from the
// interface's, such as bool and BOOL, the call names the type: outValue<BOOL>(...).
template <class T>
HRESULT outValue(T value, T* out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = value;
  return S_OK;
}

// Takes UTF-8 and returns it with the surrounding quotes. Bytes from 0x80 up pass through
// unchanged; reading them as unsigned char keeps them from looking negative and falling into the
// branch for control characters.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          // The longest output is a backslash, u and four hex digits, six characters plus the
          // terminator, so eight bytes are enough.
          char buffer[8];
          snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string jsonString(const std::wstring& text) {
  return jsonString(utf8(text));
}

// Response bodies may hold bytes that are not text, so they travel in the log as base64. Whole
// groups of three bytes are packed into 24 bits and cut into four 6-bit indexes: "<p>" is 3C 70
// 3E, the indexes are 15, 7, 0 and 62, and the output is "PHA+".
std::string base64(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size and not i < size - 2, because the unsigned subtraction would wrap for
  // fewer than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One or two bytes are left. The absent bytes count as zero and padding fills the group up to
  // four characters: "A" gives "QQ==" and "AB" gives "QUI=".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) {
      v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    }
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// ---- the test's folder ----

std::wstring testFolder() {
  wchar_t buffer[4096];
  const DWORD size = GetEnvironmentVariableW(L"CORVELLE_STANDIN_DIR", buffer, 4096);
  return size == 0 || size >= 4096 ? std::wstring() : std::wstring(buffer, size);
}

// One JSON object per line, written whole with one call so that a reader never sees half a line.
class Log {
 public:
  void write(const std::string& event, const std::string& fields = {}) {
    const std::wstring folder = testFolder();
    if (folder.empty()) {
      return;
    }
    // `fields` is pasted in as it is, so it must already be a valid comma-separated list of JSON
    // members. The number grows by one for each line attempted, so a reader can check order and
    // spot a line that could not be written.
    std::string line = "{\"event\":" + jsonString(event) + ",\"seq\":" + std::to_string(++seq_);
    if (!fields.empty()) {
      line += "," + fields;
    }
    line += "}\n";
    // Opened for appending and closed again for each line, so finished lines can be read while the
    // program runs. Sharing for reading and writing lets the test keep the file open meanwhile.
    HANDLE file = CreateFileW((folder + L"\\events.jsonl").c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return;
    }
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
  }

 private:
  std::uint64_t seq_ = 0;
};

// Created at the first call and shared by all objects here, so the sequence numbers run through
// the whole log and not per object.
Log& log() {
  static Log instance;
  return instance;
}

// The std::string overload takes finished JSON and adds no quotes. Plain text has to go through
// jsonString first or use the overloads for wide text and literals, which quote it.
std::string field(const char* name, const std::string& jsonValue) {
  return jsonString(std::string(name)) + ":" + jsonValue;
}
std::string field(const char* name, const std::wstring& text) {
  return field(name, jsonString(text));
}
// Needed for literals: without it a const char* would prefer the built-in conversion to bool over
// the one to std::string, and the log would show true in place of the text.
std::string field(const char* name, const char* text) {
  return field(name, jsonString(std::string(text)));
}
std::string field(const char* name, bool value) {
  return field(name, std::string(value ? "true" : "false"));
}
// Other integer types need a cast to long long at the call. An int converts equally well to bool,
// long long and double, so the compiler would reject the call as ambiguous.
std::string field(const char* name, long long value) {
  return field(name, std::to_string(value));
}
std::string field(const char* name, double value) {
  char buffer[64];
  // Seventeen significant digits are enough to get the same double back. The price is that 1.1 is
  // written as 1.1000000000000001.
  snprintf(buffer, sizeof buffer, "%.17g", value);
  return field(name, std::string(buffer));
}

// Joins finished members with commas. The separator depends on what has been collected so far, so
// `a` and `b` give `a,b` without a leading comma. A joined list can itself be passed as one part,
// which is how option fields and response descriptions are nested.
template <class... Fields>
std::string fields(const Fields&... parts) {
  std::string out;
  ((out += (out.empty() ? "" : ",") + parts), ...);
  return out;
}

// A command field may carry line breaks and tabs as \\n and \\t, and a backslash as \\\\.
std::string unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it stands.
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char next = field[++i];
    // An unknown escape yields the character itself, which also covers the doubled backslash: the
    // second one is consumed here and cannot start another escape.
    out += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  return out;
}

// ---- the UI thread's queue ----

// Work the engine does "later": the events a real engine raises asynchronously are posted here
// and run from the program's own message loop, never inside the call that caused them.
class Dispatcher {
 public:
  static Dispatcher& instance() {
    static Dispatcher dispatcher;
    return dispatcher;
  }

  bool start() {
    // A second environment in the same process finds the window in place and shares the queue and
    // the timer.
    if (window_ != nullptr) {
      return true;
    }
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &Dispatcher::procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"CorvelleStandinDispatcher";
    RegisterClassW(&windowClass);
    // A message-only window: it is not shown and gets no broadcasts, but receives posted messages
    // and timers through whatever loop the program runs on this thread.
    window_ = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                              nullptr, windowClass.hInstance, nullptr);
    if (window_ == nullptr) {
      return false;
    }
    // Commands are looked for every 50 ms, so that is about how long one waits before it is taken
    // while the loop is idle.
    SetTimer(window_, 1, 50, nullptr);
    return true;
  }

  void post(std::function<void()> task) {
    tasks_.push_back(std::move(task));
    // The message only wakes the window procedure; the work itself is in tasks_. One message may
    // run several tasks, and the messages left over then find the queue empty.
    PostMessageW(window_, WM_APP, 0, 0);
  }

  // Takes the fields of one command and its file name. It is set by the controller and cleared
  // when the controller closes; while it is empty, the command files stay where they are.
  std::function<void(const std::vector<std::wstring>&, const std::wstring&)> onCommand;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Dispatcher& self = instance();
    if (message == WM_APP) {
      while (!self.tasks_.empty()) {
        // The task leaves the queue before it runs. If it pumps messages itself, a nested WM_APP
        // goes on with the next task and does not start this one again. Tasks posted meanwhile are
        // picked up by the same loop.
        auto task = std::move(self.tasks_.front());
        self.tasks_.pop_front();
        task();
      }
      return 0;
    }
    if (message == WM_TIMER) {
      self.pollCommands();
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void pollCommands() {
    // A command can end up in program code that runs its own message loop, where the timer fires
    // again. The flag keeps that nested tick from starting later commands in the middle of the
    // current one.
    if (polling_ || !onCommand) {
      return;
    }
    polling_ = true;
    const std::wstring folder = testFolder() + L"\\commands";
    // The names are collected before anything runs, because the files are deleted along the way.
    // Files that appear during this pass wait for the next tick.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*.cmd").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        names.emplace_back(found.cFileName);
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    // The order is that of the plain text, so numbers in names need leading zeros: "10.cmd" comes
    // before "2.cmd", but "02.cmd" before "10.cmd".
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      const std::wstring path = folder + L"\\" + name;
      std::string text;
      HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      // Opening without write sharing fails while the writer still has the file open. It is then
      // left in place and tried again at a later tick, so a half-written command is not read.
      if (file == INVALID_HANDLE_VALUE) {
        continue;
      }
      char buffer[65536];
      DWORD read = 0;
      while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        text.append(buffer, read);
      }
      CloseHandle(file);
      // Deleted before the command runs, so that a command which pumps messages or ends the
      // program is not taken a second time.
      DeleteFileW(path.c_str());
      // Line ends at the end of the file come from the writer's tools and would otherwise become
      // part of the last field.
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
      }
      std::vector<std::wstring> parts;
      std::size_t start = 0;
      // Splits at the real tabs first and decodes each field after that, so an escaped tab stays
      // inside its field. Even an empty file gives one empty field, which is why the receivers may
      // read parts[0] without a check.
      for (;;) {
        const std::size_t tab = text.find('\t', start);
        // For the last field tab is npos; the difference is then larger than the rest of the text,
        // and substr stops at its end.
        parts.push_back(wide(unescape(text.substr(start, tab - start))));
        if (tab == std::string::npos) {
          break;
        }
        start = tab + 1;
      }
      // A copy: the command may close the view, which drops the handler while it runs.
      auto handler = onCommand;
      if (handler) {
        handler(parts, name);
      }
    }
    polling_ = false;
  }

  HWND window_ = nullptr;
  std::deque<std::function<void()>> tasks_;
  bool polling_ = false;
};

// ---- COM plumbing ----

// Reference counting and QueryInterface for one interface (its stub base names it).
template <class Stub>
class Object : public Stub {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || Stub::answers(iid)) {
      *out = static_cast<Stub*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  virtual ~Object() = default;

 private:
  // Starts at one for the creator, which is the reference that make adopts.
  std::atomic<ULONG> references_{1};
};

// Event handlers by event name, in the order they were added.
class Handlers {
 public:
  HRESULT add(const char* event, IUnknown* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) {
      return E_POINTER;
    }
    // Tokens count up from 1 and are not reused, also not across events, so a stale token cannot
    // remove a handler added later to the same object.
    token->value = ++last_;
    handlers_[event].emplace_back(last_, ComPtr<IUnknown>(handler));
    log().write("add_handler", field("name", event));
    return S_OK;
  }
  HRESULT remove(const char* event, EventRegistrationToken token) {
    auto& list = handlers_[event];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->first == token.value) {
        list.erase(it);
        return S_OK;
      }
    }
    // An unknown token is not an error: removing a handler twice succeeds and changes nothing.
    return S_OK;
  }
  // Calls every handler of `event` with (sender, args); a copy of the list, since a handler may
  // remove itself or others.
  template <class Handler, class Sender, class Args>
  void raise(const char* event, Sender* sender, Args* args) {
    const auto list = handlers_[event];
    for (const auto& entry : list) {
      // The handler was stored as IUnknown and is cast back without a check. The event name used
      // for raising must therefore belong to the same handler interface as the one it was added
      // under. The result of Invoke is ignored.
      static_cast<Handler*>(entry.second.get())->Invoke(sender, args);
    }
  }
  // Drops the references to the program's handlers. These often refer back to the view, so
  // clearing them on close breaks such cycles.
  void clear() { handlers_.clear(); }

 private:
  std::map<std::string, std::vector<std::pair<std::int64_t, ComPtr<IUnknown>>>> handlers_;
  std::int64_t last_ = 0;
};

// ---- event arguments ----

class Deferral : public Object<StubICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    // A deferral completes once. The callback is moved out before it is posted, so a second call
    // finds nothing and gets E_UNEXPECTED instead of lowering the count again.
    if (!done_) {
      return E_UNEXPECTED;
    }
    auto done = std::move(done_);
    done_ = nullptr;
    // Posted and not run here: the rest of the event then happens from the message loop, after the
    // program has returned from Complete.
    Dispatcher::instance().post(std::move(done));
    return S_OK;
  }

 private:
  std::function<void()> done_;
};

// Deferrable event arguments: `finish` runs once the handlers have returned and every deferral
// taken has completed.
class Deferrable {
 public:
  // Has to be called once, after raise has returned. Without a deferral it runs `finish` before
  // returning; with one, `finish` waits for Complete. Example: the count starts at 1, one
  // GetDeferral makes it 2, this call lowers it to 1 and the completion to 0.
  void afterHandlers(std::function<void()> finish) {
    finish_ = std::move(finish);
    release();
  }
  HRESULT takeDeferral(ICoreWebView2Deferral** out) {
    if (out == nullptr) {
      return E_POINTER;
    }
    ++pending_;
    log().write("deferral_taken");
    // The callback holds a reference to the arguments, so they stay alive until Complete even when
    // nobody else keeps them. The temporary pointer gives up its reference at the end of the
    // statement, which leaves the caller as the deferral's owner.
    return make<Deferral>([this, keep = keepAlive()] { release(); }).copyTo(out);
  }

 protected:
  virtual ComPtr<IUnknown> keepAlive() = 0;
  virtual ~Deferrable() = default;

 private:
  // One count for the handlers' turn, one per deferral taken.
  void release() {
    if (--pending_ == 0 && finish_) {
      // Moved out before the call. `finish` usually holds a reference to these same arguments, a
      // cycle that ends when the local goes out of scope; the object may be destroyed then, so
      // nothing may touch it afterwards.
      auto finish = std::move(finish_);
      finish_ = nullptr;
      finish();
    }
  }
  // Starts at one for the handlers' turn. A deferral that completes early can therefore not bring
  // the count to zero while other handlers have yet to be called.
  int pending_ = 1;
  std::function<void()> finish_;
};

class RequestHeaders : public Object<StubICoreWebView2HttpRequestHeaders> {
 public:
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    auto it = headers_.find(fromNullable(name));
    if (it == headers_.end()) {
      // A missing header is reported as an error and leaves the out-parameter untouched. Nothing
      // here fills the map, so a request has no headers except those the program sets itself.
      return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    return outString(it->second, value);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    return outValue<BOOL>(headers_.count(fromNullable(name)) != 0, contains);
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    headers_[fromNullable(name)] = fromNullable(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    headers_.erase(fromNullable(name));
    return S_OK;
  }

 private:
  std::map<std::wstring, std::wstring> headers_;
};

class NavigationStartingArgs : public Object<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, bool user, std::uint64_t id)
      : uri_(std::move(uri)), user_(user), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return outString(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    return outValue<BOOL>(user_, user);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    return outValue<BOOL>(FALSE, redirected);
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** out) override {
    return headers_.copyTo(out);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return outValue(cancel_, cancel); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    // Only noted here. WebView::navigate reads it after the last handler has returned, so with
    // several handlers the last one to set it decides.
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    return outValue<UINT64>(id_, id);
  }
  bool cancelled() const { return cancel_ != FALSE; }

 private:
  std::wstring uri_;
  bool user_;
  std::uint64_t id_;
  BOOL cancel_ = FALSE;
  ComPtr<RequestHeaders> headers_ = make<RequestHeaders>();
};

class SourceChangedArgs : public Object<StubICoreWebView2SourceChangedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* isNew) override {
    // Every change of address here comes from commit, which stands for a new document, not for a
    // move within the same page.
    return outValue<BOOL>(TRUE, isNew);
  }
};

class ContentLoadingArgs : public Object<StubICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(std::uint64_t id) : id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* isError) override {
    return outValue<BOOL>(FALSE, isError);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    return outValue<UINT64>(id_, id);
  }

 private:
  std::uint64_t id_;
};

class NavigationCompletedArgs : public Object<StubICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, std::uint64_t id)
      : success_(success), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    return outValue<BOOL>(success_, success);
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    return outValue(status_, status);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    return outValue<UINT64>(id_, id);
  }

 private:
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  std::uint64_t id_;
};

// Features of a window the page asked for without giving a size or a position: both Has values are
// false, so the zeros of the four measures carry no meaning. The bars are reported as wanted.
class WindowFeatures : public Object<StubICoreWebView2WindowFeatures> {
 public:
  HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* value) override {
    return outValue<BOOL>(FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* value) override {
    return outValue<BOOL>(FALSE, value);
  }
  HRESULT STDMETHODCALLTYPE get_Left(UINT32* value) override { return outValue<UINT32>(0, value); }
  HRESULT STDMETHODCALLTYPE get_Top(UINT32* value) override { return outValue<UINT32>(0, value); }
  HRESULT STDMETHODCALLTYPE get_Height(UINT32* value) override {
    return outValue<UINT32>(0, value);
  }
  HRESULT STDMETHODCALLTYPE get_Width(UINT32* value) override { return outValue<UINT32>(0, value); }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayMenuBar(BOOL* value) override {
    return outValue<BOOL>(TRUE, value);
  }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayStatus(BOOL* value) override {
    return outValue<BOOL>(TRUE, value);
  }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayToolbar(BOOL* value) override {
    return outValue<BOOL>(TRUE, value);
  }
  HRESULT STDMETHODCALLTYPE get_ShouldDisplayScrollBars(BOOL* value) override {
    return outValue<BOOL>(TRUE, value);
  }
};

// The document a new-window request came from: the top one or a frame inside it.
class SourceFrameInfo : public Object<StubICoreWebView2FrameInfo2> {
 public:
  explicit SourceFrameInfo(bool top) : top_(top) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override { return outString(L"", name); }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    return outString(top_ ? L"https://top.invalid/" : L"https://frame.invalid/", source);
  }
  HRESULT STDMETHODCALLTYPE get_FrameKind(COREWEBVIEW2_FRAME_KIND* kind) override {
    return outValue(top_ ? COREWEBVIEW2_FRAME_KIND_MAIN_FRAME : COREWEBVIEW2_FRAME_KIND_IFRAME,
                    kind);
  }

 private:
  bool top_;
};

// `source` is "top" or "frame" for an engine that says where the request came from; empty for
// one too old to say (the arguments then offer none of the newer interfaces).
class NewWindowArgs : public Object<StubICoreWebView2NewWindowRequestedEventArgs3>,
                      public Deferrable {
 public:
  NewWindowArgs(std::wstring uri, bool user, std::wstring source)
      : uri_(std::move(uri)), user_(user), source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (source_.empty() && out != nullptr &&
        (IsEqualIID(iid, IID_ICoreWebView2NewWindowRequestedEventArgs2) ||
         IsEqualIID(iid, IID_ICoreWebView2NewWindowRequestedEventArgs3))) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return Object::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** out) override {
    log().write("source_frame_asked", field("uri", uri_));
    return make<SourceFrameInfo>(source_ == L"top").copyTo(out);
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return outString(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    newWindow_ = ComPtr<ICoreWebView2>(window);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    return newWindow_.copyTo(window);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    return outValue(handled_, handled);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    return outValue<BOOL>(user_, user);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    return takeDeferral(out);
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** out) override {
    return make<WindowFeatures>().copyTo(out);
  }
  bool handled() const { return handled_ != FALSE; }
  bool hasNewWindow() const { return static_cast<bool>(newWindow_); }

 protected:
  ComPtr<IUnknown> keepAlive() override {
    // Counts through the interface base, since Deferrable itself has no reference count; that is
    // why it asks the derived class for this pointer.
    return ComPtr<IUnknown>(static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(this));
  }

 private:
  std::wstring uri_;
  bool user_;
  std::wstring source_;
  BOOL handled_ = FALSE;
  ComPtr<ICoreWebView2> newWindow_;
};

class WebMessageArgs : public Object<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::wstring source, std::wstring json, bool isString, std::wstring text)
      : source_(std::move(source)),
        json_(std::move(json)),
        isString_(isString),
        text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    return outString(source_, source);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    return outString(json_, json);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (text == nullptr) {
      return E_POINTER;
    }
    // A message that was not sent as a string has no text form: the caller gets null and
    // E_INVALIDARG and has to use the JSON form. That is how a handler can tell the two kinds
    // apart.
    if (!isString_) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    return outString(text_, text);
  }

 private:
  std::wstring source_;
  std::wstring json_;
  bool isString_;
  std::wstring text_;
};

class PermissionArgs : public Object<StubICoreWebView2PermissionRequestedEventArgs>,
                       public Deferrable {
 public:
  PermissionArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user)
      : uri_(std::move(uri)), kind_(kind), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return outString(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    return outValue(kind_, kind);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    return outValue<BOOL>(user_, user);
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    return outValue(state_, state);
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    state_ = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    return takeDeferral(out);
  }
  COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }

 protected:
  ComPtr<IUnknown> keepAlive() override {
    return ComPtr<IUnknown>(static_cast<ICoreWebView2PermissionRequestedEventArgs*>(this));
  }

 private:
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  bool user_;
  // Remains at the default until a handler decides, so the log can tell "no decision" from an
  // explicit allow or deny.
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

// The newer interface's only addition, the engine's own use of the key, is offered as well.
class AcceleratorKeyArgs : public Object<StubICoreWebView2AcceleratorKeyPressedEventArgs2> {
 public:
  explicit AcceleratorKeyArgs(UINT key) : key_(key) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out != nullptr && IsEqualIID(iid, IID_ICoreWebView2AcceleratorKeyPressedEventArgs)) {
      *out = static_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    return outValue(COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, kind);
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override { return outValue(key_, key); }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lParam) override {
    return outValue<INT>(1, lParam);
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    return outValue(handled_, handled);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsBrowserAcceleratorKeyEnabled(BOOL* enabled) override {
    return outValue(browserKey_, enabled);
  }
  HRESULT STDMETHODCALLTYPE put_IsBrowserAcceleratorKeyEnabled(BOOL enabled) override {
    browserKey_ = enabled;
    return S_OK;
  }
  bool handled() const { return handled_ != FALSE; }
  bool browserKey() const { return browserKey_ != FALSE; }

 private:
  UINT key_;
  BOOL handled_ = FALSE;
  BOOL browserKey_ = TRUE;
};

// ---- find in the page ----

class FindOptions : public Object<StubICoreWebView2FindOptions> {
 public:
  HRESULT STDMETHODCALLTYPE get_FindTerm(LPWSTR* value) override { return outString(term, value); }
  HRESULT STDMETHODCALLTYPE put_FindTerm(LPCWSTR value) override {
    term = fromNullable(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsCaseSensitive(BOOL* value) override {
    return outValue(caseSensitive, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsCaseSensitive(BOOL value) override {
    caseSensitive = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ShouldHighlightAllMatches(BOOL* value) override {
    return outValue(highlightAll, value);
  }
  HRESULT STDMETHODCALLTYPE put_ShouldHighlightAllMatches(BOOL value) override {
    highlightAll = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ShouldMatchWord(BOOL* value) override {
    return outValue(matchWord, value);
  }
  HRESULT STDMETHODCALLTYPE put_ShouldMatchWord(BOOL value) override {
    matchWord = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SuppressDefaultFindDialog(BOOL* value) override {
    return outValue(suppressDialog, value);
  }
  HRESULT STDMETHODCALLTYPE put_SuppressDefaultFindDialog(BOOL value) override {
    suppressDialog = value;
    return S_OK;
  }

  // The engine's defaults.
  std::wstring term;
  BOOL caseSensitive = FALSE;
  BOOL highlightAll = TRUE;
  BOOL matchWord = FALSE;
  BOOL suppressDialog = FALSE;
};

// Searches the text a test gives the page (`page_text`), wrapping as the engine does; the test
// may also change the count as a page that changes would (`find_matches`).
class Find : public Object<StubICoreWebView2Find> {
 public:
  HRESULT STDMETHODCALLTYPE get_ActiveMatchIndex(INT32* value) override {
    return outValue(active_, value);
  }
  HRESULT STDMETHODCALLTYPE get_MatchCount(INT32* value) override {
    return outValue(count_, value);
  }
  HRESULT STDMETHODCALLTYPE Start(ICoreWebView2FindOptions* options,
                                  ICoreWebView2FindStartCompletedHandler* handler) override {
    if (options == nullptr) {
      return E_INVALIDARG;
    }
    LPWSTR term = nullptr;
    BOOL caseSensitive = FALSE;
    BOOL highlightAll = FALSE;
    BOOL matchWord = FALSE;
    BOOL suppressDialog = FALSE;
    options->get_FindTerm(&term);
    options->get_IsCaseSensitive(&caseSensitive);
    options->get_ShouldHighlightAllMatches(&highlightAll);
    options->get_ShouldMatchWord(&matchWord);
    options->get_SuppressDefaultFindDialog(&suppressDialog);
    const std::wstring word = fromNullable(term);
    CoTaskMemFree(term);
    count_ = count(word, caseSensitive != FALSE);
    active_ = count_ > 0 ? 1 : -1;
    log().write("find_start",
                fields(field("term", word), field("case_sensitive", caseSensitive != FALSE),
                       field("highlight_all", highlightAll != FALSE),
                       field("match_word", matchWord != FALSE),
                       field("suppress_dialog", suppressDialog != FALSE),
                       field("count", static_cast<long long>(count_))));
    ComPtr<Find> keep(this);
    ComPtr<ICoreWebView2FindStartCompletedHandler> done(handler);
    Dispatcher::instance().post([keep, done] {
      keep->raiseChanges();
      if (done) {
        done->Invoke(S_OK);
      }
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindNext() override { return move(true); }
  HRESULT STDMETHODCALLTYPE FindPrevious() override { return move(false); }
  HRESULT STDMETHODCALLTYPE Stop() override {
    log().write("find_stop");
    count_ = 0;
    active_ = -1;
    return S_OK;
  }

  void setPageText(const std::wstring& text) { page_ = text; }
  void setMatches(INT32 count, INT32 active) {
    count_ = count;
    active_ = active;
    raiseChanges();
  }

 protected:
  HRESULT onAddHandler(const char* event, IUnknown* handler,
                       EventRegistrationToken* token) override {
    return handlers_.add(event, handler, token);
  }
  HRESULT onRemoveHandler(const char* event, EventRegistrationToken token) override {
    return handlers_.remove(event, token);
  }

 private:
  static std::wstring lower(std::wstring text) {
    if (!text.empty()) {
      CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    }
    return text;
  }
  INT32 count(const std::wstring& word, bool caseSensitive) const {
    if (word.empty()) {
      return 0;
    }
    const std::wstring text = caseSensitive ? page_ : lower(page_);
    const std::wstring needle = caseSensitive ? word : lower(word);
    INT32 found = 0;
    for (std::size_t at = text.find(needle); at != std::wstring::npos;
         at = text.find(needle, at + needle.size())) {
      ++found;
    }
    return found;
  }
  HRESULT move(bool forward) {
    if (count_ > 0) {
      active_ = forward ? active_ % count_ + 1 : (active_ <= 1 ? count_ : active_ - 1);
    }
    log().write("find_step", fields(field("forward", forward),
                                    field("active", static_cast<long long>(active_))));
    ComPtr<Find> keep(this);
    Dispatcher::instance().post([keep] {
      keep->handlers_.raise<ICoreWebView2FindActiveMatchIndexChangedEventHandler>(
          "ActiveMatchIndexChanged", static_cast<ICoreWebView2Find*>(keep.get()),
          static_cast<IUnknown*>(nullptr));
    });
    return S_OK;
  }
  void raiseChanges() {
    handlers_.raise<ICoreWebView2FindMatchCountChangedEventHandler>(
        "MatchCountChanged", static_cast<ICoreWebView2Find*>(this),
        static_cast<IUnknown*>(nullptr));
    handlers_.raise<ICoreWebView2FindActiveMatchIndexChangedEventHandler>(
        "ActiveMatchIndexChanged", static_cast<ICoreWebView2Find*>(this),
        static_cast<IUnknown*>(nullptr));
  }

  Handlers handlers_;
  std::wstring page_;
  INT32 count_ = 0;
  INT32 active_ = -1;
};

// The newer web view interface, offered for its find object only (the test's runtime is an old
// one in every other respect). A separate object: the web view itself stays the old interface.
class WebView28 : public Object<StubICoreWebView2_28> {
 public:
  HRESULT STDMETHODCALLTYPE get_Find(ICoreWebView2Find** value) override {
    return ComPtr<ICoreWebView2Find>(find.get()).copyTo(value);
  }
  ComPtr<Find> find = make<Find>();
};

// Whether this run's runtime offers the engine's find interface: CORVELLE_STANDIN_FIND=0 plays
// a runtime from before it.
bool offersFind() {
  wchar_t value[8];
  const DWORD size = GetEnvironmentVariableW(L"CORVELLE_STANDIN_FIND", value, 8);
  return !(size == 1 && value[0] == L'0');
}

// ---- web resources ----

class ResponseHeaders : public Object<StubICoreWebView2HttpResponseHeaders> {
 public:
  // The header text CreateWebResourceResponse takes: "Name: value" lines.
  explicit ResponseHeaders(const std::wstring& text) {
    std::size_t start = 0;
    while (start < text.size()) {
      // Either character ends a line, so a CR LF pair produces an empty line between two headers,
      // which has no colon and is skipped. In "A: 1\r\nB: 2" the pieces are "A: 1", an empty one
      // and "B: 2".
      std::size_t end = text.find_first_of(L"\r\n", start);
      if (end == std::wstring::npos) {
        end = text.size();
      }
      const std::wstring line = text.substr(start, end - start);
      // The first colon separates name and value; later ones, as in an address, stay in the value.
      // Text without a colon is dropped.
      const std::size_t colon = line.find(L':');
      if (colon != std::wstring::npos) {
        std::wstring value = line.substr(colon + 1);
        // Removes the spaces after the colon. If the value consists of spaces alone, the search
        // gives npos and the erase empties it.
        value.erase(0, value.find_first_not_of(L' '));
        headers_.emplace_back(line.substr(0, colon), value);
      }
      start = end + 1;
    }
  }
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    headers_.emplace_back(fromNullable(name), fromNullable(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    return outValue<BOOL>(find(fromNullable(name)) != nullptr, contains);
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    const std::wstring* found = find(fromNullable(name));
    return found == nullptr ? HRESULT_FROM_WIN32(ERROR_NOT_FOUND) : outString(*found, value);
  }
  const std::vector<std::pair<std::wstring, std::wstring>>& all() const { return headers_; }

 private:
  const std::wstring* find(const std::wstring& name) const {
    for (const auto& header : headers_) {
      // Header names are compared without regard to case. With a repeated name the first entry is
      // returned, while all() still shows them all in the order given.
      if (CompareStringOrdinal(header.first.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) {
        return &header.second;
      }
    }
    return nullptr;
  }
  std::vector<std::pair<std::wstring, std::wstring>> headers_;
};

class Response : public Object<StubICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, const std::wstring& headers)
      : content_(content),
        status_(status),
        reason_(std::move(reason)),
        headers_(make<ResponseHeaders>(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    return content_.copyTo(content);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = ComPtr<IStream>(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
    return headers_.copyTo(headers);
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    return outValue(status_, status);
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    return outString(reason_, reason);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = fromNullable(reason);
    return S_OK;
  }

  // What the engine would send to the page, as JSON fields.
  std::string describe() const {
    std::string headers = "[";
    for (const auto& header : headers_->all()) {
      // The text starts with the opening bracket, so a length above 1 means that a pair has
      // already been written and a comma is needed. Headers are written as an array of pairs and
      // not as an object, so repeated names and their order survive.
      headers += (headers.size() > 1 ? ",[" : "[") + jsonString(header.first) + "," +
                 jsonString(header.second) + "]";
    }
    headers += "]";
    std::string body;
    if (content_) {
      char buffer[65536];
      ULONG read = 0;
      // Reads from the stream's current position and moves it to the end, so describing the same
      // response again would give an empty body. The loop ends on an error or when nothing more is
      // read.
      while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0) {
        body.append(buffer, read);
      }
    }
    // Numbers, the header array and the base64 text go in as finished JSON; the reason phrase is
    // wide text and is quoted by its overload. Without a stream has_content is false and the body
    // an empty string, so an empty body can be told from none.
    return fields(field("status", static_cast<long long>(status_)), field("reason", reason_),
                  field("headers", headers), field("has_content", static_cast<bool>(content_)),
                  field("body", jsonString(base64(body))));
  }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  ComPtr<ResponseHeaders> headers_;
};

class Request : public Object<StubICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return outString(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override {
    uri_ = fromNullable(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    return outString(L"GET", method);
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (content == nullptr) {
      return E_POINTER;
    }
    *content = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    return headers_.copyTo(headers);
  }

 private:
  std::wstring uri_;
  ComPtr<RequestHeaders> headers_ = make<RequestHeaders>();
};

class WebResourceArgs : public Object<StubICoreWebView2WebResourceRequestedEventArgs>,
                        public Deferrable {
 public:
  WebResourceArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(make<Request>(std::move(uri))), context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return ComPtr<ICoreWebView2WebResourceRequest>(request_.get()).copyTo(request);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    return response_.copyTo(response);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = ComPtr<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    return takeDeferral(out);
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    return outValue(context_, context);
  }
  // Only responses this engine made can be read back; anything else is reported as foreign.
  std::string describeResponse() const {
    if (!response_) {
      return field("response", "none");
    }
    return fields(field("response", "set"), static_cast<Response*>(response_.get())->describe());
  }

 protected:
  ComPtr<IUnknown> keepAlive() override {
    return ComPtr<IUnknown>(static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(this));
  }

 private:
  ComPtr<Request> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

class ProcessFailedArgs : public Object<StubICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    return outValue(kind_, kind);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// A script dialog the page opens (alert, confirm, prompt, or the question of its beforeunload
// handler); raised only when the app has turned the engine's own dialogs off.
class ScriptDialogArgs : public Object<StubICoreWebView2ScriptDialogOpeningEventArgs>,
                         public Deferrable {
 public:
  ScriptDialogArgs(std::wstring uri, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::wstring message)
      : uri_(std::move(uri)), kind_(kind), message_(std::move(message)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return outString(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) override {
    return outValue(kind_, kind);
  }
  HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) override {
    return outString(message_, message);
  }
  HRESULT STDMETHODCALLTYPE Accept() override {
    accepted_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* text) override {
    return outString(std::wstring(), text);
  }
  HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* text) override {
    return outString(result_, text);
  }
  HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR text) override {
    result_ = fromNullable(text);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    return takeDeferral(out);
  }
  bool accepted() const { return accepted_; }

 protected:
  ComPtr<IUnknown> keepAlive() override {
    return ComPtr<IUnknown>(static_cast<ICoreWebView2ScriptDialogOpeningEventArgs*>(this));
  }

 private:
  std::wstring uri_;
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind_;
  std::wstring message_;
  std::wstring result_;
  bool accepted_ = false;
};

// ---- settings ----

class Settings : public Object<StubICoreWebView2Settings> {
 public:
#define STANDIN_SETTING(Name, initial)                                                    \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {                            \
    return outValue<BOOL>(value_(#Name, initial), value);                                 \
  }                                                                                       \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                             \
    values_[#Name] = value != FALSE;                                                      \
    log().write("setting", fields(field("name", #Name), field("value", value != FALSE))); \
    return S_OK;                                                                          \
  }
  STANDIN_SETTING(IsScriptEnabled, true)
  STANDIN_SETTING(IsWebMessageEnabled, true)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled, true)
  STANDIN_SETTING(IsStatusBarEnabled, true)
  STANDIN_SETTING(AreDevToolsEnabled, true)
  STANDIN_SETTING(AreDefaultContextMenusEnabled, true)
  STANDIN_SETTING(AreHostObjectsAllowed, true)
  STANDIN_SETTING(IsZoomControlEnabled, true)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled, true)
#undef STANDIN_SETTING

 public:
  bool value_(const char* name, bool initial) const {
    auto it = values_.find(name);
    return it == values_.end() ? initial : it->second;
  }

 private:
  std::map<std::string, bool> values_;
};

// ---- the web view ----

// Whole-string glob match with '*' as the only wildcard, as the engine's filters are.
bool globMatch(const wchar_t* pattern, const wchar_t* text) {
  if (*pattern == L'\0') {
    return *text == L'\0';
  }
  if (*pattern == L'*') {
    // Tries each possible end of the star, starting with the empty one and including the end of
    // the text, so a trailing star also matches nothing. For "a*c" and "abc" the rest "c" is tried
    // against "bc", which fails, and then against "c", which matches.
    for (const wchar_t* rest = text;; ++rest) {
      if (globMatch(pattern + 1, rest)) {
        return true;
      }
      if (*rest == L'\0') {
        return false;
      }
    }
  }
  // If the text has ended, its terminator differs from the pattern's character here, so the
  // comparison stops before reading further. The match is case-sensitive, and a question mark
  // stands for itself.
  return *pattern == *text && globMatch(pattern + 1, text + 1);
}

class WebView : public Object<StubICoreWebView2> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out != nullptr && IsEqualIID(iid, IID_ICoreWebView2_28) && offersFind()) {
      return ComPtr<ICoreWebView2_28>(newer_.get())
          .copyTo(reinterpret_cast<ICoreWebView2_28**>(out));
    }
    return Object::QueryInterface(iid, out);
  }
  Find& find() { return *newer_->find.get(); }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    return settings_.copyTo(settings);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return outString(source_, uri); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (closed_) {
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    const std::wstring target = fromNullable(uri);
    log().write("navigate", field("uri", target));
    if (target.empty()) {
      return E_INVALIDARG;
    }
    // The app's own navigations count as user-initiated.
    later([this, target] { navigate(target, true); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    log().write("navigate_to_string", field("html", fromNullable(html)));
    if (closed_) {
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // The engine shows a document written this way at about:blank, as a navigation of its own.
    later([this] { navigate(L"about:blank", false); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    const std::wstring id = std::to_wstring(++lastScript_);
    scripts_.emplace_back(id, fromNullable(script));
    log().write("add_script", fields(field("id", id), field("script", fromNullable(script))));
    if (handler != nullptr) {
      ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> keep(handler);
      later([keep, id] { keep->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    log().write("remove_script", field("id", fromNullable(id)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    log().write("execute_script", field("script", fromNullable(script)));
    if (handler != nullptr) {
      ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> keep(handler);
      later([keep] { keep->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    log().write("reload");
    if (!source_.empty()) {
      const std::wstring target = source_;
      later([this, target] { navigate(target, true); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    log().write("stop");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    log().write("post_web_message",
                fields(field("kind", "json"), field("text", fromNullable(json))));
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    log().write("post_web_message",
                fields(field("kind", "string"), field("text", fromNullable(text))));
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    return outValue<UINT32>(GetCurrentProcessId(), id);
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) override {
    return outValue<BOOL>(history_.size() > 1, can);
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) override {
    return outValue<BOOL>(FALSE, can);
  }
  HRESULT STDMETHODCALLTYPE GoBack() override {
    log().write("go_back");
    if (history_.size() > 1) {
      history_.pop_back();
      const std::wstring target = history_.back();
      history_.pop_back();
      later([this, target] { navigate(target, false); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    return outString(title_, title);
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) override {
    return outValue<BOOL>(FALSE, contains);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    filters_.emplace_back(fromNullable(uri), context);
    log().write("add_filter", fields(field("uri", fromNullable(uri)),
                                     field("context", static_cast<long long>(context))));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    log().write("remove_filter", fields(field("uri", fromNullable(uri)),
                                        field("context", static_cast<long long>(context))));
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
      if (it->first == fromNullable(uri) && it->second == context) {
        filters_.erase(it);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

  // ---- what the engine does by itself, or when the test asks ----

  void close() {
    // From here on queued work is dropped and new navigations and handlers are refused with
    // ERROR_INVALID_STATE. The object itself lives on for as long as the program holds a
    // reference.
    closed_ = true;
    handlers_.clear();
  }

  void command(const std::vector<std::wstring>& parts) {
    const std::wstring& kind = parts[0];
    auto arg = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::wstring(); };
    if (kind == L"navigate") {
      navigate(arg(1), arg(2) == L"1");
    } else if (kind == L"page_text") {
      find().setPageText(arg(1));
    } else if (kind == L"find_matches") {
      find().setMatches(_wtoi(arg(1).c_str()), _wtoi(arg(2).c_str()));
    } else if (kind == L"commit") {
      // A document that commits without asking, as when a cancel comes too late.
      commit(arg(1), ++lastNavigation_);
    } else if (kind == L"frame") {
      auto args = make<NavigationStartingArgs>(arg(1), arg(2) == L"1", ++lastNavigation_);
      handlers_.raise<ICoreWebView2NavigationStartingEventHandler>("FrameNavigationStarting", this,
                                                                   args.get());
      log().write("frame_navigation_starting",
                  fields(field("uri", arg(1)), field("cancel", args->cancelled())));
    } else if (kind == L"newwindow") {
      auto args = make<NewWindowArgs>(arg(1), arg(2) == L"1", arg(3));
      handlers_.raise<ICoreWebView2NewWindowRequestedEventHandler>("NewWindowRequested", this,
                                                                   args.get());
      ComPtr<NewWindowArgs> keep = args;
      const std::wstring uri = arg(1);
      args->afterHandlers([keep, uri] {
        // Unhandled and without a window of the app's, the engine opens its own popup.
        log().write("new_window_requested",
                    fields(field("uri", uri), field("handled", keep->handled()),
                           field("new_window", keep->hasNewWindow()),
                           field("engine_popup", !keep->handled() && !keep->hasNewWindow())));
      });
    } else if (kind == L"message" || kind == L"message_json") {
      const bool isString = kind == L"message";
      const std::wstring json = isString ? wide(jsonString(utf8(arg(2)))) : arg(2);
      auto args = make<WebMessageArgs>(arg(1), json, isString, arg(2));
      handlers_.raise<ICoreWebView2WebMessageReceivedEventHandler>("WebMessageReceived", this,
                                                                   args.get());
      log().write("web_message_delivered", field("source", arg(1)));
    } else if (kind == L"permission") {
      auto args = make<PermissionArgs>(
          arg(1), static_cast<COREWEBVIEW2_PERMISSION_KIND>(_wtoi(arg(2).c_str())), arg(3) == L"1");
      handlers_.raise<ICoreWebView2PermissionRequestedEventHandler>("PermissionRequested", this,
                                                                    args.get());
      ComPtr<PermissionArgs> keep = args;
      const std::wstring uri = arg(1);
      args->afterHandlers([keep, uri] {
        log().write(
            "permission_requested",
            fields(field("uri", uri), field("state", static_cast<long long>(keep->state()))));
      });
    } else if (kind == L"request") {
      request(arg(1), static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(_wtoi(arg(2).c_str())),
              [](const std::string&) {});
    } else if (kind == L"title") {
      title_ = arg(1);
      handlers_.raise<ICoreWebView2DocumentTitleChangedEventHandler>(
          "DocumentTitleChanged", this, static_cast<IUnknown*>(nullptr));
    } else if (kind == L"page_asks") {
      // The page's beforeunload handler asks to stay (unsaved work), or no longer does.
      pageAsks_ = arg(1) == L"1";
    } else if (kind == L"script_dialog") {
      // The page calls alert (0) or confirm (1) with a message.
      const auto dialogKind = static_cast<COREWEBVIEW2_SCRIPT_DIALOG_KIND>(_wtoi(arg(1).c_str()));
      if (settings_->value_("AreDefaultScriptDialogsEnabled", true)) {
        log().write("script_dialog_engine", field("kind", static_cast<long long>(dialogKind)));
        return;
      }
      auto args = make<ScriptDialogArgs>(source_, dialogKind, arg(2));
      handlers_.raise<ICoreWebView2ScriptDialogOpeningEventHandler>("ScriptDialogOpening", this,
                                                                    args.get());
      ComPtr<ScriptDialogArgs> keep = args;
      args->afterHandlers([keep, dialogKind] {
        log().write("script_dialog", fields(field("kind", static_cast<long long>(dialogKind)),
                                            field("accepted", keep->accepted())));
      });
    } else if (kind == L"page_hangs") {
      // The page's script is stuck: its beforeunload never answers.
      pageHangs_ = arg(1) == L"1";
    } else if (kind == L"process_failed") {
      const auto failed = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(_wtoi(arg(1).c_str()));
      if (failed == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
        // The document is gone with its process: no handler of it runs any more.
        crashed_ = true;
        pageAsks_ = false;
        pageHangs_ = false;
      }
      log().write("process_failed", field("kind", static_cast<long long>(failed)));
      auto args = make<ProcessFailedArgs>(failed);
      handlers_.raise<ICoreWebView2ProcessFailedEventHandler>("ProcessFailed", this, args.get());
    } else if (kind == L"close_request") {
      handlers_.raise<ICoreWebView2WindowCloseRequestedEventHandler>(
          "WindowCloseRequested", this, static_cast<IUnknown*>(nullptr));
    } else {
      log().write("unknown_command", field("kind", kind));
    }
  }

 protected:
  HRESULT onAddHandler(const char* event, IUnknown* handler,
                       EventRegistrationToken* token) override {
    if (closed_) {
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    return handlers_.add(event, handler, token);
  }
  HRESULT onRemoveHandler(const char* event, EventRegistrationToken token) override {
    return handlers_.remove(event, token);
  }

 private:
  void later(std::function<void()> task) {
    // The task gets a reference to the view, since callers capture a bare `this`. The closed check
    // happens when the task runs, not when it is posted: the view can close in between, and then
    // the task is skipped.
    ComPtr<WebView> keep(this);
    Dispatcher::instance().post([keep, task = std::move(task)] {
      if (!keep->closed_) {
        task();
      }
    });
  }

  bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
    for (const auto& [pattern, filterContext] : filters_) {
      // The context has to match as well as the address; ALL stands for each of them. One matching
      // filter is enough.
      if ((filterContext == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filterContext == context) &&
          globMatch(pattern.c_str(), uri.c_str())) {
        return true;
      }
    }
    return false;
  }

  // Fetches `uri`: through the app's handler when a filter matches, else "from the network"
  // (which a test machine has none of: only logged).
  void request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
               std::function<void(const std::string&)> done) {
    // Without a filter the handlers are not asked at all and `done` runs before this function
    // returns. With one, `done` runs after the last deferral, which can be much later, so callers
    // must keep what they need alive themselves.
    if (!filtered(uri, context)) {
      log().write("web_resource_network",
                  fields(field("uri", uri), field("context", static_cast<long long>(context))));
      done("network");
      return;
    }
    auto args = make<WebResourceArgs>(uri, context);
    handlers_.raise<ICoreWebView2WebResourceRequestedEventHandler>("WebResourceRequested", this,
                                                                   args.get());
    ComPtr<WebResourceArgs> keep = args;
    // The response is described only once the handlers and their deferrals are done. A handler
    // that sets none is logged as "none", and `done` still runs.
    args->afterHandlers([keep, uri, context, done] {
      log().write("web_resource_requested",
                  fields(field("uri", uri), field("context", static_cast<long long>(context)),
                         keep->describeResponse()));
      done("handled");
    });
  }

  // A navigation away from a live document first asks its beforeunload handler, as the engine
  // does: the page may let go at once, ask (through the app's dialog event when the app has
  // turned the engine's own dialogs off), or never answer.
  void navigate(const std::wstring& uri, bool user) {
    if (!hasDocument_ || crashed_) {
      startNavigation(uri, user);
      return;
    }
    if (pageHangs_) {
      log().write("beforeunload_unanswered", field("uri", source_));
      return;
    }
    if (!pageAsks_) {
      startNavigation(uri, user);
      return;
    }
    if (settings_->value_("AreDefaultScriptDialogsEnabled", true)) {
      // The engine's own question, which nothing here answers: the page stays.
      log().write("beforeunload_engine_dialog", field("uri", source_));
      return;
    }
    auto args = make<ScriptDialogArgs>(source_, COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD,
                                       std::wstring());
    handlers_.raise<ICoreWebView2ScriptDialogOpeningEventHandler>("ScriptDialogOpening", this,
                                                                  args.get());
    ComPtr<ScriptDialogArgs> keep = args;
    ComPtr<WebView> self(this);
    args->afterHandlers([keep, self, uri, user] {
      log().write("beforeunload",
                  fields(field("uri", self->source_), field("leave", keep->accepted())));
      if (keep->accepted() && !self->closed_) {
        self->startNavigation(uri, user);
      }
    });
  }

  void startNavigation(const std::wstring& uri, bool user) {
    const std::uint64_t id = ++lastNavigation_;
    auto args = make<NavigationStartingArgs>(uri, user, id);
    handlers_.raise<ICoreWebView2NavigationStartingEventHandler>("NavigationStarting", this,
                                                                 args.get());
    log().write("navigation_starting",
                fields(field("uri", uri), field("user", user), field("cancel", args->cancelled()),
                       field("id", static_cast<long long>(id))));
    if (args->cancelled()) {
      auto completed = make<NavigationCompletedArgs>(
          false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id);
      handlers_.raise<ICoreWebView2NavigationCompletedEventHandler>("NavigationCompleted", this,
                                                                    completed.get());
      return;
    }
    ComPtr<WebView> keep(this);
    request(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, [keep, uri, id](const std::string&) {
      if (!keep->closed_) {
        keep->commit(uri, id);
      }
    });
  }

  void commit(const std::wstring& uri, std::uint64_t id) {
    if (hasDocument_ && !crashed_) {
      // The old document's last handlers run before the new one commits; what they send
      // (beacons, keepalive fetches) leaves with them.
      log().write("page_unloaded",
                  fields(field("uri", source_), field("handlers", "pagehide,visibilitychange")));
    }
    hasDocument_ = true;
    crashed_ = false;
    pageAsks_ = false;
    pageHangs_ = false;
    source_ = uri;
    history_.push_back(uri);
    auto changed = make<SourceChangedArgs>();
    handlers_.raise<ICoreWebView2SourceChangedEventHandler>("SourceChanged", this, changed.get());
    handlers_.raise<ICoreWebView2HistoryChangedEventHandler>("HistoryChanged", this,
                                                             static_cast<IUnknown*>(nullptr));
    auto loading = make<ContentLoadingArgs>(id);
    handlers_.raise<ICoreWebView2ContentLoadingEventHandler>("ContentLoading", this, loading.get());
    std::string scripts = "[";
    for (const auto& script : scripts_) {
      scripts += (scripts.size() > 1 ? "," : "") + jsonString(script.first);
    }
    log().write("document_created", fields(field("uri", uri), field("scripts", scripts + "]"),
                                           field("id", static_cast<long long>(id))));
    auto completed = make<NavigationCompletedArgs>(true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, id);
    handlers_.raise<ICoreWebView2NavigationCompletedEventHandler>("NavigationCompleted", this,
                                                                  completed.get());
    log().write("navigation_completed", fields(field("uri", uri), field("source", source_)));
  }

  ComPtr<Settings> settings_ = make<Settings>();
  ComPtr<WebView28> newer_ = make<WebView28>();
  Handlers handlers_;
  std::wstring source_ = L"about:blank";
  std::wstring title_;
  std::vector<std::wstring> history_;
  std::vector<std::pair<std::wstring, std::wstring>> scripts_;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  std::uint64_t lastScript_ = 0;
  std::uint64_t lastNavigation_ = 0;
  bool closed_ = false;
  bool hasDocument_ = false;
  bool crashed_ = false;
  bool pageAsks_ = false;
  bool pageHangs_ = false;
};

// ---- the controller ----

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

class Controller : public Object<StubICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent) : parent_(parent) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &viewProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = L"CorvelleStandinView";
    RegisterClassW(&windowClass);
    view_ = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0,
                            0, parent, nullptr, windowClass.hInstance, nullptr);
    ComPtr<Controller> keep(this);
    Dispatcher::instance().onCommand = [keep](const std::vector<std::wstring>& parts,
                                              const std::wstring& name) {
      log().write("command", fields(field("name", name), field("kind", parts[0])));
      if (keep->closed_) {
        // Nothing to do: a closed view takes no more commands.
      } else if (parts[0] == L"window_rect") {
        keep->logWindowRect();
      } else if (parts[0] == L"user_zoom" && parts.size() > 1) {
        // The user zooms with the engine's own keys or the wheel.
        keep->put_ZoomFactor(_wtof(parts[1].c_str()));
      } else if (parts[0] == L"key" && parts.size() > 1) {
        keep->pressKey(static_cast<UINT>(_wtoi(parts[1].c_str())),
                       parts.size() > 2 ? parts[2] : std::wstring());
      } else if (parts[0] == L"type" && parts.size() > 1) {
        // Characters typed into whatever has the keyboard (the program's own controls too).
        for (const wchar_t c : parts[1]) {
          SendMessageW(GetFocus(), WM_CHAR, c, 1);
        }
      } else if (parts[0] == L"press" && parts.size() > 1) {
        keep->pressInFocus(static_cast<UINT>(_wtoi(parts[1].c_str())),
                           parts.size() > 2 ? parts[2] : std::wstring());
      } else if (parts[0] == L"windows") {
        keep->logWindows();
      } else if (parts[0] == L"switch_away_and_back") {
        // The user switches to another program and back: the thread's keyboard focus is lost
        // meanwhile, and the top-level window hears both activations.
        HWND top = GetAncestor(keep->view_, GA_ROOT);
        SendMessageW(top, WM_ACTIVATE, WA_INACTIVE, 0);
        SetFocus(nullptr);
        SendMessageW(top, WM_ACTIVATE, WA_ACTIVE, 0);
      } else {
        keep->webView_->command(parts);
      }
      log().write("command_done", field("name", name));
    };
  }
  bool valid() const { return view_ != nullptr; }

  // The top-level window as Windows has it (window rectangle, client area on the screen, and
  // whether it is maximized): what the program's own geometry is measured against.
  void logWindowRect() {
    // Starts from the child and climbs to the top-level window, so the result is right even if the
    // program places the view inside other windows.
    HWND top = GetAncestor(view_, GA_ROOT);
    RECT window{};
    RECT client{};
    POINT origin{0, 0};
    GetWindowRect(top, &window);
    GetClientRect(top, &client);
    // A client rectangle starts at 0,0, so its right and bottom are the width and height. Its
    // place on the screen has to be found separately by converting the origin.
    ClientToScreen(top, &origin);
    auto number = [](LONG value) { return static_cast<long long>(value); };
    log().write(
        "window_rect",
        fields(field("left", number(window.left)), field("top", number(window.top)),
               field("right", number(window.right)), field("bottom", number(window.bottom)),
               field("client_left", number(origin.x)), field("client_top", number(origin.y)),
               field("client_width", number(client.right)),
               field("client_height", number(client.bottom)),
               field("maximized", IsZoomed(top) != FALSE)));
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    return outValue(visible_, visible);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    visible_ = visible;
    log().write("visible", field("value", visible != FALSE));
    ShowWindow(view_, visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override { return outValue(bounds_, bounds); }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    log().write("bounds", fields(field("left", static_cast<long long>(bounds.left)),
                                 field("top", static_cast<long long>(bounds.top)),
                                 field("right", static_cast<long long>(bounds.right)),
                                 field("bottom", static_cast<long long>(bounds.bottom))));
    MoveWindow(view_, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, TRUE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override { return outValue(zoom_, zoom); }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    const bool changed = zoom != zoom_;
    zoom_ = zoom;
    log().write("zoom", field("value", zoom));
    if (changed) {
      handlers_.raise<ICoreWebView2ZoomFactorChangedEventHandler>(
          "ZoomFactorChanged", static_cast<ICoreWebView2Controller*>(this),
          static_cast<IUnknown*>(nullptr));
    }
    return S_OK;
  }

  // A key the engine offers the host before the page: with Control and Shift held as
  // `modifiers` says ("ctrl", "shift", "ctrl+shift"), set in the thread's keyboard state, where
  // a host reads them, while the handlers run.
  void pressKey(UINT key, const std::wstring& modifiers) {
    BYTE saved[256]{};
    GetKeyboardState(saved);
    BYTE held[256]{};
    std::copy(std::begin(saved), std::end(saved), std::begin(held));
    held[VK_CONTROL] = modifiers.find(L"ctrl") != std::wstring::npos ? 0x80 : 0;
    held[VK_SHIFT] = modifiers.find(L"shift") != std::wstring::npos ? 0x80 : 0;
    held[VK_MENU] = 0;
    SetKeyboardState(held);
    auto args = make<AcceleratorKeyArgs>(key);
    ComPtr<Controller> keep(this);
    handlers_.raise<ICoreWebView2AcceleratorKeyPressedEventHandler>(
        "AcceleratorKeyPressed", static_cast<ICoreWebView2Controller*>(this), args.get());
    SetKeyboardState(saved);
    log().write("accelerator_key",
                fields(field("key", static_cast<long long>(key)), field("handled", args->handled()),
                       field("browser_key", args->browserKey())));
  }
  // A key pressed while one of the program's own controls has the keyboard: it never reaches
  // the engine.
  void pressInFocus(UINT key, const std::wstring& modifiers) {
    BYTE saved[256]{};
    GetKeyboardState(saved);
    BYTE held[256]{};
    std::copy(std::begin(saved), std::end(saved), std::begin(held));
    held[VK_CONTROL] = modifiers.find(L"ctrl") != std::wstring::npos ? 0x80 : 0;
    held[VK_SHIFT] = modifiers.find(L"shift") != std::wstring::npos ? 0x80 : 0;
    held[VK_MENU] = 0;
    SetKeyboardState(held);
    const HWND target = GetFocus();
    SendMessageW(target, WM_KEYDOWN, key, 1);
    SetKeyboardState(saved);
    log().write("pressed", fields(field("key", static_cast<long long>(key)),
                                  field("target", jsonString(className(target)))));
  }

  static std::string className(HWND window) {
    if (window == nullptr) {
      return "";
    }
    wchar_t name[128] = L"";
    GetClassNameW(window, name, 128);
    return utf8(name);
  }

  // The program's windows under the top-level one (the view's own aside) with their text and
  // whether they show, and which one has the keyboard.
  void logWindows() {
    std::string list = "[";
    struct Walk {
      std::string* list;
      HWND view;
    } walk{&list, view_};
    EnumChildWindows(
        GetAncestor(view_, GA_ROOT),
        [](HWND child, LPARAM context) -> BOOL {
          auto* state = reinterpret_cast<Walk*>(context);
          wchar_t text[512] = L"";
          GetWindowTextW(child, text, 512);
          HWND parent = GetParent(child);
          *state->list += std::string(state->list->size() > 1 ? "," : "") + "{" +
                          fields(field("class", jsonString(className(child))),
                                 field("parent", jsonString(className(parent))),
                                 field("text", std::wstring(text)),
                                 field("visible", IsWindowVisible(child) != FALSE),
                                 field("view", child == state->view)) +
                          "}";
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&walk));
    const HWND focus = GetFocus();
    log().write("windows",
                fields(field("windows", list + "]"), field("focus", jsonString(className(focus))),
                       field("focus_is_view", focus != nullptr && focus == view_)));
  }

  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override {
    put_ZoomFactor(zoom);
    return put_Bounds(bounds);
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    log().write("move_focus", field("reason", static_cast<long long>(reason)));
    SetFocus(view_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    return outValue(parent_, parent);
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    parent_ = parent;
    SetParent(view_, parent);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    log().write("close");
    if (closed_) {
      return S_OK;
    }
    closed_ = true;
    webView_->close();
    handlers_.clear();
    Dispatcher::instance().onCommand = nullptr;  // drops the dispatcher's reference
    if (IsWindow(view_)) {
      DestroyWindow(view_);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webView) override {
    if (closed_) {
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    return ComPtr<ICoreWebView2>(webView_.get()).copyTo(webView);
  }

 protected:
  HRESULT onAddHandler(const char* event, IUnknown* handler,
                       EventRegistrationToken* token) override {
    return handlers_.add(event, handler, token);
  }
  HRESULT onRemoveHandler(const char* event, EventRegistrationToken token) override {
    return handlers_.remove(event, token);
  }

 private:
  HWND parent_;
  HWND view_ = nullptr;
  RECT bounds_{};
  BOOL visible_ = TRUE;
  double zoom_ = 1.0;
  bool closed_ = false;
  Handlers handlers_;
  ComPtr<WebView> webView_ = make<WebView>();
};

// ---- the environment ----

// The newer environment interface, offered for its find options only.
class Environment15 : public Object<StubICoreWebView2Environment15> {
 public:
  HRESULT STDMETHODCALLTYPE CreateFindOptions(ICoreWebView2FindOptions** value) override {
    auto options = make<FindOptions>();
    return ComPtr<ICoreWebView2FindOptions>(options.get()).copyTo(value);
  }
};

class Environment : public Object<StubICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out != nullptr && IsEqualIID(iid, IID_ICoreWebView2Environment15) && offersFind()) {
      return ComPtr<ICoreWebView2Environment15>(newer_.get())
          .copyTo(reinterpret_cast<ICoreWebView2Environment15**>(out));
    }
    return Object::QueryInterface(iid, out);
  }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // The thread id lets the test check that the program makes this call on the thread it expects.
    // It is logged before the checks, so refused calls are recorded too.
    log().write("create_controller",
                fields(field("parent_is_window", IsWindow(parent) != FALSE),
                       field("thread", static_cast<long long>(GetCurrentThreadId()))));
    if (handler == nullptr) {
      return E_POINTER;
    }
    if (!IsWindow(parent)) {
      return E_INVALIDARG;
    }
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> keep(handler);
    Dispatcher::instance().post([keep, parent] {
      // The window was valid when the call was made but may have been destroyed before the task
      // ran; the program is then told through the handler, as the call itself has already returned
      // S_OK.
      if (!IsWindow(parent)) {
        keep->Invoke(E_ABORT, nullptr);
        return;
      }
      auto controller = make<Controller>(parent);
      if (!controller->valid()) {
        keep->Invoke(E_FAIL, nullptr);
        return;
      }
      log().write("controller_created");
      // The program has to take its own reference during Invoke if it wants to keep the
      // controller, because the local one ends with the task.
      keep->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    auto made = make<Response>(content, status, fromNullable(reason), fromNullable(headers));
    // The local pointer and the caller each hold a reference; the local one goes on return. A null
    // out-parameter is caught in copyTo with E_POINTER.
    return ComPtr<ICoreWebView2WebResourceResponse>(made.get()).copyTo(response);
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return outString(L"100.0.0.0", version);
  }

 protected:
  HRESULT onAddHandler(const char* event, IUnknown* handler,
                       EventRegistrationToken* token) override {
    return handlers_.add(event, handler, token);
  }
  HRESULT onRemoveHandler(const char* event, EventRegistrationToken token) override {
    return handlers_.remove(event, token);
  }

 private:
  Handlers handlers_;
  ComPtr<Environment15> newer_ = make<Environment15>();
};

// Calls the getter given as a member pointer and frees the string it returns. A failed call and a
// missing value both give empty text, so the log does not tell them apart.
std::wstring optionString(
    ICoreWebView2EnvironmentOptions* options,
    HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*getter)(LPWSTR*)) {
  LPWSTR value = nullptr;
  if (FAILED((options->*getter)(&value)) || value == nullptr) {
    return L"";
  }
  std::wstring out = value;
  CoTaskMemFree(value);
  return out;
}

}  // namespace

// Outside the unnamed namespace, so it can be called from other translation units. The detail may
// be null and is then logged as empty text.
void standinUnimplemented(const char* method, const char* detail) {
  log().write("unimplemented",
              fields(field("method", method), field("detail", detail ? detail : "")));
}

// The entry point the real loader calls with the browser folder given. The first two arguments
// are 1 and 1 in every call observed; they are logged, not interpreted.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    int first, int second, LPCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Grows into a list of several members when the options can be read; otherwise it says just
  // whether there were any.
  std::string optionFields = field("options", static_cast<bool>(options != nullptr));
  if (options != nullptr) {
    ICoreWebView2EnvironmentOptions* environmentOptions = nullptr;
    if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions,
                                          reinterpret_cast<void**>(&environmentOptions)))) {
      // QueryInterface has already added a reference, so the pointer adopts it and releases it at
      // the end of the block.
      ComPtr<ICoreWebView2EnvironmentOptions> held(environmentOptions, false);
      optionFields = fields(
          optionFields,
          field("arguments",
                optionString(held.get(),
                             &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments)),
          field("language",
                optionString(held.get(), &ICoreWebView2EnvironmentOptions::get_Language)),
          field(
              "target_version",
              optionString(held.get(),
                           &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion)));
    }
  }
  log().write("create_environment",
              fields(field("first", static_cast<long long>(first)),
                     field("second", static_cast<long long>(second)),
                     field("user_data_folder", fromNullable(userDataFolder)), optionFields,
                     field("thread", static_cast<long long>(GetCurrentThreadId()))));
  if (handler == nullptr) {
    return E_POINTER;
  }
  // Creates the queue's window on the calling thread, which ties what follows to that thread: the
  // callbacks arrive only once it runs its message loop.
  if (!Dispatcher::instance().start()) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> keep(handler);
  // The handler is called after this function has returned. The environment's first reference ends
  // with the task, so the program must add its own to keep the object.
  Dispatcher::instance().post([keep] {
    auto environment = make<Environment>();
    keep->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

#pragma GCC diagnostic pop
