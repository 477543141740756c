// Small RAII holders for COM: an interface pointer that releases what it holds, a string the
// callee allocated with CoTaskMemAlloc, and hand-written event and completion handlers.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace corvelle::shell {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller owns.
  explicit ComPtr(T* adopted) : pointer_(adopted) {}
  ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
    if (pointer_ != nullptr) {
      pointer_->AddRef();
    }
  }
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Keeps a reference of its own to a pointer somebody else owns.
  static ComPtr retain(T* borrowed) {
    if (borrowed != nullptr) {
      borrowed->AddRef();
    }
    return ComPtr(borrowed);
  }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For out-parameters: drops what is held and lends the slot.
  T** put() {
    reset();
    return &pointer_;
  }
  void reset() {
    if (T* old = std::exchange(pointer_, nullptr); old != nullptr) {
      old->Release();
    }
  }

  // The same object through another interface, or nothing when it does not offer that one (an
  // older engine answers E_NOINTERFACE for its newer interfaces).
  template <typename U>
  ComPtr<U> query(const IID& iid) const {
    U* other = nullptr;
    if (pointer_ == nullptr ||
        FAILED(pointer_->QueryInterface(iid, reinterpret_cast<void**>(&other)))) {
      return ComPtr<U>();
    }
    return ComPtr<U>(other);
  }

 private:
  T* pointer_ = nullptr;
};

// A UTF-16 string handed out by a COM call, freed with CoTaskMemFree.
class CoTaskString {
 public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { CoTaskMemFree(text_); }

  LPWSTR* put() {
    CoTaskMemFree(std::exchange(text_, nullptr));
    return &text_;
  }
  std::wstring_view view() const { return text_ != nullptr ? std::wstring_view(text_) : L""; }
  bool empty() const { return text_ == nullptr || *text_ == L'\0'; }

 private:
  LPWSTR text_ = nullptr;
};

// A copy of `text` in memory from CoTaskMemAlloc, as COM getters hand strings out; nullptr when
// no memory is left.
LPWSTR coTaskCopy(std::wstring_view text);

// How deep the thread is inside calls from the web engine. Nothing may pump messages there.
int& engineCallbackDepth();

#pragma GCC diagnostic push
// The engine's interfaces have no virtual destructor; these classes are final and delete
// themselves only through their own type.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The IUnknown half of a hand-written COM object that offers one interface besides IUnknown. It
// is created with a reference count of one, which its creator's ComPtr owns, and deletes itself
// through its own final type when the last reference goes.
template <typename Interface, typename Self>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete static_cast<Self*>(this);
    }
    return left;
  }

 protected:
  explicit ComObject(const IID& iid) : iid_(iid) {}

 private:
  IID iid_;
  std::atomic<ULONG> references_{1};
};

// A handler for one of the engine's events or completions: a COM object whose Invoke calls a
// function.
template <typename Interface, typename... Args>
class Handler final : public ComObject<Interface, Handler<Interface, Args...>> {
 public:
  using Function = std::function<HRESULT(Args...)>;

  static ComPtr<Interface> make(const IID& iid, Function function) {
    return ComPtr<Interface>(new Handler(iid, std::move(function)));
  }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override {
    // An exception must not cross into the engine.
    ++engineCallbackDepth();
    HRESULT result = E_FAIL;
    try {
      result = function_(args...);
    } catch (...) {
      result = E_FAIL;
    }
    --engineCallbackDepth();
    return result;
  }

 private:
  Handler(const IID& iid, Function function)
      : ComObject<Interface, Handler>(iid), function_(std::move(function)) {}

  Function function_;
};

#pragma GCC diagnostic pop

}  // namespace corvelle::shell
