// The virtual files on the Windows clipboard: a data object offering the shell's descriptor,
// contents and drop-effect formats, owned by a thread of its own that is its OLE apartment.
#include "file_clipboard/virtual_files_win.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "base/error.h"
#include "base/system_error_win.h"
#include "files/file_system.h"

namespace qb::file_clipboard {
namespace {

// The IDataObject that OLE and Explorer call. Its interface methods hand their work to the datao_
// helpers. It holds a share of the source, so the staging folder stays for as long as another
// program keeps a reference to the object. The destructor is private because Release is what ends
// the object.
class VirtualFilesDataObject final : public IDataObject {
 public:
  VirtualFilesDataObject(DescriptorList list, std::shared_ptr<VirtualFiles> source, ClipboardFormats formats)
      : list_(std::move(list)), source_(std::move(source)), formats_(formats) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
      *out = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the delete below, or a Release on another thread, may
    // end the object before the return.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    return datao_get_data(format, medium);
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return datao_not_implemented(); }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override { return datao_query_get_data(format); }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    return datao_get_canonical_format_etc(out);
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return datao_not_implemented(); }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    return datao_enum_format_etc(direction, out);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return datao_advise_not_supported();
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return datao_advise_not_supported(); }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return datao_advise_not_supported(); }

 private:
  ~VirtualFilesDataObject() = default;

  static HRESULT datao_not_implemented() { return E_NOTIMPL; }
  static HRESULT datao_advise_not_supported() { return OLE_E_ADVISENOTSUPPORTED; }
  static HRESULT datao_get_canonical_format_etc(FORMATETC* out) {
    if (out != nullptr) out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
  }

  HRESULT datao_query_get_data(const FORMATETC* format) const {
    if (format == nullptr) return E_POINTER;
    // GetData runs these checks too, so once the source is closed no format is served, the
    // descriptor included.
    if (!source_->alive()) return E_ABORT;
    if (format->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    DWORD allowed = 0;
    if (format->cfFormat == formats_.contents) {
      allowed = TYMED_ISTREAM;
    } else if (format->cfFormat == formats_.descriptor || format->cfFormat == formats_.effect) {
      allowed = TYMED_HGLOBAL;
    } else {
      return DV_E_FORMATETC;
    }
    // tymed is a mask of what the caller accepts, and one shared bit is enough. Asking for the
    // contents as TYMED_HGLOBAL | TYMED_ISTREAM passes and yields a stream; TYMED_HGLOBAL alone
    // gives DV_E_TYMED.
    return (format->tymed & allowed) != 0 ? S_OK : DV_E_TYMED;
  }

  HRESULT datao_enum_format_etc(DWORD direction, IEnumFORMATETC** out) const {
    if (direction != DATADIR_GET) return E_NOTIMPL;
    FORMATETC offered[] = {
        {formats_.descriptor, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
        {formats_.contents, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM},
        {formats_.effect, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
    };
    return SHCreateStdEnumFmtEtc(3, offered, out);
  }

  static HRESULT global_medium(const void* bytes, std::size_t size, STGMEDIUM* medium) {
    // Clipboard memory has to be movable. It belongs to this function until the medium is filled;
    // after that the null pUnkForRelease makes the receiver's ReleaseStgMedium free it.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory == nullptr) return E_OUTOFMEMORY;
    void* at = GlobalLock(memory);
    if (at == nullptr) {
      GlobalFree(memory);
      return E_OUTOFMEMORY;
    }
    std::memcpy(at, bytes, size);
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }

  HRESULT datao_get_data(FORMATETC* format, STGMEDIUM* medium) {
    const HRESULT checked = datao_query_get_data(format);
    if (checked != S_OK) return checked;
    if (medium == nullptr) return E_POINTER;
    if (format->cfFormat == formats_.descriptor) {
      // The records follow the order of list_, which the contents request relies on: lindex 3
      // means list_[3], the fourth record.
      const std::vector<std::uint8_t> bytes = file_group_descriptor(list_);
      return global_medium(bytes.data(), bytes.size(), medium);
    }
    if (format->cfFormat == formats_.effect) {
      const DWORD copy = DROPEFFECT_COPY;
      return global_medium(&copy, sizeof copy, medium);
    }
    // Compared unsigned, so -1 ("all of it") is no index either.
    const auto index = static_cast<std::uint32_t>(format->lindex);
    if (index >= list_.size()) return DV_E_LINDEX;
    const files::Entry& entry = list_[index];
    // A folder has no bytes to wait for, so asking for its contents does not start the transfer.
    if (entry.directory) {
      IStream* empty = SHCreateMemStream(nullptr, 0);
      if (empty == nullptr) return E_OUTOFMEMORY;
      medium->tymed = TYMED_ISTREAM;
      medium->pstm = empty;
      medium->pUnkForRelease = nullptr;
      return S_OK;
    }
    // Blocks the calling thread until the file is ready or the wait is given up; on the clipboard
    // thread, that is the thread that pumps messages. The first request for a file's contents is
    // what posts the paste, while reading the descriptor does not.
    switch (source_->wait_for_file(entry.path)) {
      case FileWait::ready:
        break;
      case FileWait::not_posted:
        return E_FAIL;
      case FileWait::aborted:
        return E_ABORT;
      case FileWait::read_fault:
        return STG_E_READFAULT;
    }
    const std::filesystem::path file = source_->staged_path(entry.path);
    IStream* stream = nullptr;
    // The staging folder plus an entry path of up to 259 units can pass the usual MAX_PATH limit,
    // hence the extended form.
    const std::wstring wide = files::extended_length_path(file).wstring();
    const HRESULT opened =
        SHCreateStreamOnFileEx(wide.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, 0, FALSE, nullptr, &stream);
    if (FAILED(opened)) return opened;
    medium->tymed = TYMED_ISTREAM;
    medium->pstm = stream;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  const DescriptorList list_;
  const std::shared_ptr<VirtualFiles> source_;
  const ClipboardFormats formats_;
};

// The thread's name for debuggers; the call is missing on older systems.
void name_this_thread() {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set != nullptr) set(GetCurrentThread(), L"Quillbeam file clipboard");
}

}  // namespace

// Windows returns the same number for the same name during a session, so registering again for
// each new object is harmless and gives the numbers that other programs use for these names.
ClipboardFormats register_clipboard_formats() {
  ClipboardFormats formats;
  formats.descriptor = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileGroupDescriptorW"));
  formats.contents = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileContents"));
  formats.effect = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Preferred DropEffect"));
  return formats;
}

IDataObject* new_virtual_files_data_object(DescriptorList list, std::shared_ptr<VirtualFiles> source) {
  return new VirtualFilesDataObject(std::move(list), std::move(source), register_clipboard_formats());
}

void run_file_clipboard_thread(DescriptorList list, std::shared_ptr<VirtualFiles> source,
                               std::shared_ptr<std::promise<long>> start_report) {
  name_this_thread();
  const HRESULT initialised = OleInitialize(nullptr);
  // A failed OleInitialize must not be paired with OleUninitialize. S_FALSE is no failure here and
  // is paired at the end like S_OK.
  if (FAILED(initialised)) {
    start_report->set_value(initialised);
    return;
  }
  IDataObject* object = new_virtual_files_data_object(std::move(list), source);
  const HRESULT placed = OleSetClipboard(object);
  // The result is reported before the failure check, because start_virtual_files blocks until it
  // has an answer, good or bad.
  start_report->set_value(placed);
  start_report.reset();
  if (FAILED(placed)) {
    object->Release();
    OleUninitialize();
    return;
  }
  // OLE calls the object on this thread while it pumps, also after another program has taken
  // the clipboard: a paste that Explorer already started keeps being served until the source closes.
  while (source->alive()) {
    // Closing the source sends this thread no message, so the 100 ms limit bounds how long an idle
    // loop takes to notice it. MWMO_INPUTAVAILABLE also wakes the loop for messages already seen
    // but still queued.
    MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // Another program's clipboard stays as it is.
  if (OleIsCurrentClipboard(object) == S_OK) OleSetClipboard(nullptr);
  // The object and the source are let go before OleUninitialize, while the apartment still exists.
  // If nobody else holds the source, the staging folder is removed here.
  object->Release();
  source.reset();
  OleUninitialize();
}

Task<std::shared_ptr<files::VirtualFileSource>> start_virtual_files(files::BatchManifest entries,
                                                                    PostPasteRequest post) {
  auto start = [entries = std::move(entries), post = std::move(post)]() mutable {
    // Built first, so a path that is too long or a list that is too large throws before a folder
    // or thread exists.
    DescriptorList list = build_descriptor_list(entries);
    const std::uint64_t paste_id = next_paste_id();
    auto source = std::make_shared<VirtualFiles>(paste_id, create_staging_folder(temporary_folder()), std::move(post));
    auto report = std::make_shared<std::promise<long>>();
    std::future<long> started = report->get_future();
    try {
      // Nothing joins the thread: it holds its own share of the source and ends once the source is
      // closed. If it cannot start, dropping the local source removes the new folder.
      std::thread(run_file_clipboard_thread, std::move(list), source, std::move(report)).detach();
    } catch (const std::system_error& e) {
      throw Error(e.what());
    }
    long result = 0;
    try {
      // Waits until OleSetClipboard has answered, so a source that is returned has already been
      // placed on the clipboard.
      result = started.get();
    } catch (const std::future_error&) {
      throw Error("파일 클립보드를 준비하지 못했습니다.");
    }
    // Throwing drops this share of the source, and the thread drops its own as it ends; whichever
    // goes last removes the staging folder.
    if (FAILED(result)) throw system_error(static_cast<DWORD>(result));
    return std::shared_ptr<files::VirtualFileSource>(std::move(source));
  };
  co_return co_await run_blocking(std::move(start));
}

}  // namespace qb::file_clipboard
