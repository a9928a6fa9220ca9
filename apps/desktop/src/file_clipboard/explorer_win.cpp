// The Windows side of the Explorer lookup: window classes and focus, the clipboard's file list and
// owner, and the Shell's window list through COM.
#include "file_clipboard/explorer_win.h"

#include <exdisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "base/error.h"
#include "base/system_error_win.h"

namespace qb::file_clipboard {
namespace {

// Gives an empty string when the call fails. Names longer than 95 characters are cut to fit the
// buffer with its zero.
std::wstring class_of(HWND window) {
  wchar_t name[96] = {};
  const int length = GetClassNameW(window, name, 96);
  return std::wstring(name, length > 0 ? length : 0);
}

bool is_explorer_class(const std::wstring& name) { return name == L"CabinetWClass" || name == L"ExploreWClass"; }

Error com_error(HRESULT result) { return system_error(static_cast<DWORD>(result)); }
Error com_error(const char* context, HRESULT result) { return Error(context, com_error(result)); }

// Releases a COM interface on every way out.
template <typename T>
struct ComRef {
  // Owns one reference, or null. Copying is deleted because two owners would release the same
  // reference twice.
  T* p = nullptr;
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }
  void reset() {
    if (p != nullptr) p->Release();
    p = nullptr;
  }
  // Drops the old reference first, so a member that is filled again for each list item does not
  // leak the previous one.
  T** out() {
    reset();
    return &p;
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Ties CoInitializeEx to CoUninitialize. S_FALSE, for a thread already initialized, counts as
// success and must be balanced too; after a failure the constructor throws, so the destructor does
// not run and nothing is wrongly balanced.
struct ComApartment {
  ComApartment() {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(result)) throw com_error(result);
  }
  ~ComApartment() { CoUninitialize(); }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
};

// The Shell's window list of one lookup; the view of the active tab stays open once found.
class ComShellWindows final : public ShellWindowList {
 public:
  ComShellWindows() {
    const HRESULT created = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                             reinterpret_cast<void**>(windows_.out()));
    if (FAILED(created)) throw com_error("탐색기 연결 실패", created);
    // A null interface despite a success code becomes an error here, so the other methods can use
    // windows_ unchecked.
    if (!windows_) throw com_error("탐색기 연결 실패", E_POINTER);
  }

  std::size_t count() override {
    long n = 0;
    const HRESULT result = windows_->get_Count(&n);
    if (FAILED(result)) throw com_error("탐색기 창 목록 조회 실패", result);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // Leaves item j's browser in browser_ for open_active_view. The reset comes first, so a skipped
  // item cannot leave the previous browser behind.
  std::optional<WindowRef> browser_window(std::size_t j) override {
    browser_.reset();
    VARIANT index;
    VariantInit(&index);
    index.vt = VT_I4;
    index.lVal = static_cast<LONG>(j);
    ComRef<IDispatch> item;
    // The list can change during the walk; an index that no longer has an item is passed over and
    // does not end the lookup.
    if (FAILED(windows_->Item(index, item.out())) || !item) return std::nullopt;
    if (FAILED(item->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(browser_.out()))) || !browser_) {
      return std::nullopt;
    }
    SHANDLE_PTR handle = 0;
    if (FAILED(browser_->get_HWND(&handle))) return std::nullopt;
    return static_cast<WindowRef>(handle);
  }

  // The index is unused: the method works on browser_, so browser_window must have succeeded for
  // the same item just before. It goes from the browser through its service provider to the Shell
  // browser and that one's active view.
  bool open_active_view(std::size_t, WindowRef window) override {
    ComRef<IServiceProvider> services;
    HRESULT result = browser_->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(services.out()));
    if (FAILED(result)) throw com_error(result);
    if (!services) throw com_error(E_POINTER);
    ComRef<IShellBrowser> shell_browser;
    result = services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                    reinterpret_cast<void**>(shell_browser.out()));
    if (FAILED(result) || !shell_browser) throw com_error("탐색기 탭 조회 실패", FAILED(result) ? result : E_POINTER);
    ComRef<IShellView> view;
    result = shell_browser->QueryActiveShellView(view.out());
    if (FAILED(result) || !view) throw com_error("활성 탐색기 보기 조회 실패", FAILED(result) ? result : E_POINTER);
    HWND view_window = nullptr;
    result = view->GetWindow(&view_window);
    if (FAILED(result)) throw com_error("탐색기 보기 창 조회 실패", result);
    const HWND top = reinterpret_cast<HWND>(window);
    // Returning before folder_view_ is filled keeps a background tab from being taken as the open
    // view.
    if (!IsWindowVisible(view_window) || !IsChild(top, view_window)) return false;
    result = view->QueryInterface(IID_IFolderView2, reinterpret_cast<void**>(folder_view_.out()));
    if (FAILED(result)) throw com_error(result);
    if (!folder_view_) throw com_error(E_POINTER);
    return true;
  }

  // Needs the view that open_active_view left in folder_view_. Folders that exist only in the
  // Shell, such as This PC, have no path and give none.
  std::optional<std::filesystem::path> view_folder() override {
    ComRef<IPersistFolder2> folder;
    HRESULT result = folder_view_->GetFolder(IID_IPersistFolder2, reinterpret_cast<void**>(folder.out()));
    if (FAILED(result) || !folder) throw com_error("탐색기 폴더 조회 실패", FAILED(result) ? result : E_POINTER);
    PIDLIST_ABSOLUTE items = nullptr;
    result = folder->GetCurFolder(&items);
    if (FAILED(result)) throw com_error(result);
    // Room for 32767 characters and the zero, well beyond MAX_PATH.
    std::wstring buffer(32768, L'\0');
    const BOOL ok = SHGetPathFromIDListEx(items, buffer.data(), 32768, GPFIDL_DEFAULT);
    // The id list is the caller's to free; doing it before the result is tested covers both
    // outcomes.
    CoTaskMemFree(items);
    if (!ok) return std::nullopt;
    // Cuts the buffer at the first zero, or the path would carry thousands of trailing zeros.
    buffer.resize(wcsnlen(buffer.data(), buffer.size()));
    return std::filesystem::path(buffer);
  }

  std::size_t selection_count() override {
    // FALSE means that an empty selection is not replaced by the folder itself. The array stays in
    // selection_, so this call must come before selected_path.
    HRESULT result = folder_view_->GetSelection(FALSE, selection_.out());
    if (FAILED(result) || !selection_) throw com_error("탐색기 선택 항목 조회 실패", FAILED(result) ? result : E_POINTER);
    DWORD n = 0;
    result = selection_->GetCount(&n);
    if (FAILED(result)) throw com_error(result);
    return n;
  }

  std::filesystem::path selected_path(std::size_t k) override {
    ComRef<IShellItem> item;
    HRESULT result = selection_->GetItemAt(static_cast<DWORD>(k), item.out());
    if (FAILED(result)) throw com_error(result);
    wchar_t* name = nullptr;
    // This name form fails for an item outside the file system, and that failure ends the whole
    // lookup.
    result = item->GetDisplayName(SIGDN_FILESYSPATH, &name);
    if (FAILED(result)) throw com_error(result);
    std::filesystem::path path(name);
    CoTaskMemFree(name);
    return path;
  }

  bool window_visible(WindowRef window) override { return IsWindowVisible(reinterpret_cast<HWND>(window)) != FALSE; }

 private:
  ComRef<IShellWindows> windows_;
  ComRef<IWebBrowser2> browser_;
  ComRef<IFolderView2> folder_view_;
  ComRef<IShellItemArray> selection_;
};

}  // namespace

std::optional<WindowRef> foreground_explorer_state() {
  HWND front = GetForegroundWindow();
  if (front == nullptr || !is_explorer_class(class_of(front))) return std::nullopt;
  GUITHREADINFO info{};
  info.cbSize = sizeof info;  // 72 bytes on 64-bit Windows
  // Focus is kept per input thread, so the front window's own thread is asked; GetFocus would see
  // only the caller's.
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(front, nullptr), &info)) return std::nullopt;
  // Renaming a file, typing in the address bar or the search box: not a moment to take.
  std::wstring focus = info.hwndFocus != nullptr ? class_of(info.hwndFocus) : std::wstring();
  // Lowering ASCII letters lets one search match both "Edit" and "RICHEDIT50W".
  for (wchar_t& c : focus) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  if (focus.find(L"edit") != std::wstring::npos) return std::nullopt;
  return reinterpret_cast<WindowRef>(front);
}

// Compares processes, not windows, because the clipboard may be owned by another window of the
// same process.
bool clipboard_owned_by_window_process(std::optional<WindowRef> window) {
  if (!window) return false;
  DWORD window_process = 0;
  GetWindowThreadProcessId(reinterpret_cast<HWND>(*window), &window_process);
  // 0 means the window is gone. Without this test, two failed lookups would compare as equal.
  if (window_process == 0) return false;
  HWND owner = GetClipboardOwner();
  if (owner == nullptr) return false;
  DWORD owner_process = 0;
  GetWindowThreadProcessId(owner, &owner_process);
  return owner_process == window_process;
}

// Copies each path out of the drop list, which stays the caller's. A count or path outside its
// limits fails the whole list, so no shortened list is returned.
PathList paths_from_hdrop(HDROP drop) {
  // The index 0xFFFFFFFF asks for the number of files.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  if (count < 1 || count > kMaxClipboardPaths) throw Error("선택한 항목을 나누어 보내세요.");
  PathList paths;
  paths.reserve(count);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    if (length < 1 || length > 32767) throw Error("선택한 경로를 읽을 수 없습니다.");
    // The reported length leaves out the zero that the next call writes: "C:\a" is 4, so the
    // buffer has 5 characters and is then cut back to 4.
    std::wstring name(length + 1, L'\0');
    if (DragQueryFileW(drop, i, name.data(), length + 1) != length) throw Error("선택한 경로가 변경되었습니다.");
    name.resize(length);
    paths.emplace_back(std::move(name));
  }
  return paths;
}

std::optional<PathList> read_clipboard_file_list(WindowRef owner) {
  // Asked without opening the clipboard, so one that holds no files cannot fail as busy.
  if (!IsClipboardFormatAvailable(CF_HDROP)) return std::nullopt;
  if (!OpenClipboard(reinterpret_cast<HWND>(owner))) throw Error("클립보드 사용 중");
  // Declared only after a successful open, so CloseClipboard is paired with it and also runs when
  // reading the list throws.
  struct Closer {
    ~Closer() { CloseClipboard(); }
  } closer;
  // The handle stays the clipboard's property: it is not freed here, and it is read only while the
  // clipboard is open.
  HANDLE data = GetClipboardData(CF_HDROP);
  if (data == nullptr) return std::nullopt;
  return paths_from_hdrop(static_cast<HDROP>(data));
}

PathList find_explorer_target_blocking(WindowRef window, bool want_selection) {
  // Declared before shell so that it is destroyed after it: the interfaces must be released before
  // CoUninitialize.
  ComApartment apartment;
  ComShellWindows shell;
  return find_explorer_target(shell, window, want_selection);
}

}  // namespace qb::file_clipboard
