// Owners of the system's handles: each one is closed exactly once, by the owner's destructor,
// on every path out of the code that opened it.
//
//   UniqueHandle file(CreateFileW(...));       // kernel objects (CloseHandle)
//   WinHttpHandle session(WinHttpOpen(...));   // WinHTTP sessions, connections, requests, sockets
//   LocalMemory<wchar_t> text;                 // memory the system allocated (LocalFree)
//   FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | ..., reinterpret_cast<wchar_t*>(text.receive()), ...);
//   EventSource source(RegisterEventSourceW(nullptr, name));  // DeregisterEventSource
//   ServiceHandle manager(OpenSCManagerW(...));                // CloseServiceHandle
#pragma once

#include <windows.h>
#include <winhttp.h>

namespace qb {

// `Traits` names the handle type, the value that holds none, which values are handles and how
// one is closed.
template <typename Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  ScopedHandle() = default;
  explicit ScopedHandle(Handle h) : handle_(h) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(); }

  Handle get() const { return handle_; }
  bool valid() const { return Traits::valid(handle_); }
  explicit operator bool() const { return valid(); }
  // Gives the handle up without closing it.
  Handle release() {
    Handle h = handle_;
    handle_ = Traits::none();
    return h;
  }
  // Closes the owned handle and takes `h`.
  void reset(Handle h = Traits::none()) {
    if (valid()) Traits::close(handle_);
    handle_ = h;
  }
  // For calls that return a handle through an out-parameter: closes the owned one first.
  Handle* receive() {
    reset();
    return &handle_;
  }

 private:
  Handle handle_ = Traits::none();
};

struct KernelHandleTraits {
  using Handle = HANDLE;
  static HANDLE none() { return nullptr; }
  // Some calls fail with null, others with INVALID_HANDLE_VALUE; neither is a handle.
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};

struct WinHttpHandleTraits {
  using Handle = HINTERNET;
  static HINTERNET none() { return nullptr; }
  static bool valid(HINTERNET h) { return h != nullptr; }
  static void close(HINTERNET h) { WinHttpCloseHandle(h); }
};

template <typename T>
struct LocalMemoryTraits {
  using Handle = T*;
  static T* none() { return nullptr; }
  static bool valid(T* p) { return p != nullptr; }
  static void close(T* p) { LocalFree(p); }
};

struct EventSourceTraits {
  using Handle = HANDLE;
  static HANDLE none() { return nullptr; }
  static bool valid(HANDLE h) { return h != nullptr; }
  static void close(HANDLE h) { DeregisterEventSource(h); }
};

struct ServiceHandleTraits {
  using Handle = SC_HANDLE;
  static SC_HANDLE none() { return nullptr; }
  static bool valid(SC_HANDLE h) { return h != nullptr; }
  static void close(SC_HANDLE h) { CloseServiceHandle(h); }
};

using UniqueHandle = ScopedHandle<KernelHandleTraits>;
using WinHttpHandle = ScopedHandle<WinHttpHandleTraits>;
// Memory that a system call allocated for the caller (FormatMessageW, CommandLineToArgvW).
template <typename T>
using LocalMemory = ScopedHandle<LocalMemoryTraits<T>>;
using EventSource = ScopedHandle<EventSourceTraits>;
// The service manager and its services.
using ServiceHandle = ScopedHandle<ServiceHandleTraits>;

}  // namespace qb
