// What the window-state store knows about windows: the aspects it follows, one window's saved
// record, the table of records by label and the guard that keeps a restore from recording its
// own effects.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>

namespace corvelle::window_state {

// The six independent aspects of a window's state that are applied, recorded and saved.
enum class Aspect : uint32_t {
  size = 1,
  position = 2,
  maximized = 4,
  visible = 8,
  decorations = 16,
  fullscreen = 32,
};

// A set of aspects, kept as the 32-bit mask the page bridge also speaks. Bits above the six
// aspects are kept but mean nothing.
class TrackedAspects {
 public:
  static constexpr uint32_t kAll = 63;

  constexpr TrackedAspects() = default;
  constexpr explicit TrackedAspects(uint32_t bits) : bits_(bits) {}
  static constexpr TrackedAspects all() { return TrackedAspects(kAll); }

  constexpr bool has(Aspect aspect) const { return (bits_ & static_cast<uint32_t>(aspect)) != 0; }
  constexpr uint32_t bits() const { return bits_; }
  constexpr bool operator==(const TrackedAspects&) const = default;

 private:
  uint32_t bits_ = kAll;
};

// One window's state in physical pixels (no scale-factor conversion: a window saved on a 150%
// monitor and reopened on a 100% one keeps its size in pixels). Field order is the file's key
// order.
struct SavedWindowState {
  uint32_t width = 0;  // inner (client-area) size
  uint32_t height = 0;
  int32_t x = 0;  // outer frame's top-left corner, virtual-screen coordinates
  int32_t y = 0;
  int32_t prevX = 0;  // x and y before the latest recorded move: where a maximized window
  int32_t prevY = 0;  // sat before it was maximized
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const SavedWindowState&) const = default;
  // A record equal to the default in every field stands for "nothing known".
  bool isDefault() const { return *this == SavedWindowState{}; }
};

using WindowStateMap = std::map<std::string, SavedWindowState>;

// Label -> record for the whole run, behind one mutex. Entries are added, never removed.
class WindowStateTable {
 public:
  // The table's entries while the caller holds its mutex.
  class Locked {
   public:
    WindowStateMap& entries() { return *entries_; }

   private:
    friend class WindowStateTable;
    Locked(std::mutex& mutex, WindowStateMap& entries) : lock_(mutex), entries_(&entries) {}
    std::unique_lock<std::mutex> lock_;
    WindowStateMap* entries_;
  };

  Locked lock() { return Locked(mutex_, entries_); }

 private:
  std::mutex mutex_;
  WindowStateMap entries_;
};

// Held for the whole of a restore. The move and resize handlers only look whether it is free and
// record nothing while it is not, so a restore's own moves and resizes never overwrite the record
// it is applying. It is always taken before the table's mutex, never after.
//
// A binary semaphore rather than a std::mutex: a window command may emit its event synchronously,
// so a handler can run on the very thread that is restoring, and try_lock on a std::mutex the
// caller already owns is undefined. A semaphore has no owner and simply reports "taken".
class RestoreGuard {
 public:
  class Held {
   public:
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { guard_.semaphore_.release(); }

   private:
    friend class RestoreGuard;
    explicit Held(RestoreGuard& guard) : guard_(guard) { guard_.semaphore_.acquire(); }
    RestoreGuard& guard_;
  };

  [[nodiscard]] Held hold() { return Held(*this); }

  // Takes the guard at once and lets it go again; false while a restore holds it.
  bool isFree() {
    if (!semaphore_.try_acquire()) {
      return false;
    }
    semaphore_.release();
    return true;
  }

 private:
  std::binary_semaphore semaphore_{1};
};

// Fixed when the store is registered.
struct WindowStateSettings {
  std::string fileName = ".window-state.json";
  TrackedAspects aspects = TrackedAspects::all();
  std::set<std::string> excludedLabels;     // windows neither restored nor followed
  std::set<std::string> skipRestoreLabels;  // followed, but not restored when created
};

}  // namespace corvelle::window_state
