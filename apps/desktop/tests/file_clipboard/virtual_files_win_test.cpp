// The virtual-file data object under Wine: the real clipboard thread puts it on the clipboard,
// and an OLE client on another thread of the test asks it for formats, descriptors and contents
// as Explorer would.
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8_path.h"
#include "file_clipboard/virtual_files_win.h"
#include "support/test_support.h"
#include "support/test_window_win.h"

namespace qb::file_clipboard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The clipboard thread serving one source, joined when the test closes the source.
class ServedFiles {
 public:
  // Starts the clipboard thread and blocks until it has reported its start, so a test sees a
  // settled `start_result` as soon as the object exists. The post function captures `this`, so the
  // object must stay where it was built.
  ServedFiles(DescriptorList list, std::function<Clock::time_point()> now = [] { return Clock::now(); }) {
    source = std::make_shared<VirtualFiles>(
        42, staging.path(),
        [this](std::uint64_t id) {
          // The id is stored before the count is raised, so a thread that has seen the new count
          // also finds the id. The vector has no lock of its own; that order is what makes reading
          // it possible.
          posted_ids.push_back(id);
          posted.fetch_add(1);
          posted.notify_all();
          return true;
        },
        std::move(now));
    // Shared because the thread gets the promise while the constructor keeps only the future.
    auto report = std::make_shared<std::promise<long>>();
    std::future<long> started = report->get_future();
    thread = std::thread(run_file_clipboard_thread, std::move(list), source, std::move(report));
    start_result = started.get();
  }
  // The thread must be joined before the members go: destroying a std::thread that is still
  // joinable ends the program.
  ~ServedFiles() { close(); }
  // Can be called early by a test and again by the destructor, since a joined thread is no longer
  // joinable. The source is closed first because that is what makes the thread finish; joining
  // before it would block forever.
  void close() {
    if (!thread.joinable()) return;
    source->mark_virtual_source_closed();
    thread.join();
  }
  void wait_for_post(int n) {
    // The atomic wait returns once the value differs from `seen`, which may still be below `n`, so
    // the count is loaded and compared again. If enough posts were made already, there is no wait
    // at all.
    for (int seen = posted.load(); seen < n; seen = posted.load()) posted.wait(seen);
  }

  qb::test::TempDir staging;
  std::shared_ptr<VirtualFiles> source;
  std::thread thread;
  long start_result = E_FAIL;
  std::atomic<int> posted{0};
  std::vector<std::uint64_t> posted_ids;
};

// Runs `body` on a thread of its own with OLE initialised and the clipboard's data object.
template <typename F>
auto as_ole_client(F body) {
  // A separate thread leaves the test thread free to deliver files while GetData blocks. `body` is
  // copied, but what it captures by reference must live until the future is taken.
  return std::async(std::launch::async, [body] {
    EXPECT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    IDataObject* object = nullptr;
    EXPECT_EQ(OleGetClipboard(&object), S_OK);
    // The result is carried out of the thread after OLE is shut down there, so `body` must return
    // plain data and no interface pointers. The object is released before OleUninitialize for the
    // same reason.
    auto result = body(object);
    if (object) object->Release();
    OleUninitialize();
    return result;
  });
}

// A UTF-8 name as a path (a narrow literal would go through the ANSI code page).
fs::path u8(const std::string& text) { return path_from_utf8(text); }

// The default index of -1 asks for the data as a whole. File contents are asked for by the entry's
// position in the descriptor list instead.
FORMATETC format_of(CLIPFORMAT format, DWORD tymed, LONG index = -1) {
  return FORMATETC{format, nullptr, DVASPECT_CONTENT, index, tymed};
}

std::string read_stream(IStream* stream) {
  // Read may succeed with fewer bytes than asked for, so a short read does not end the loop; only
  // a failure or a count of zero does.
  std::string bytes;
  char buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) bytes.append(buffer, got);
  return bytes;
}

// GetData's result and what came with it: the bytes of an HGLOBAL or of a stream.
struct Answer {
  HRESULT result = E_UNEXPECTED;
  std::string bytes;
};
Answer get(IDataObject* object, FORMATETC format) {
  STGMEDIUM medium{};
  Answer answer;
  answer.result = object->GetData(&format, &medium);
  // The medium is filled in only on success, so on any other result there is nothing to read or
  // release.
  if (answer.result != S_OK) return answer;
  if (medium.tymed == TYMED_HGLOBAL) {
    const void* at = GlobalLock(medium.hGlobal);
    // GlobalSize may be larger than what was asked for at allocation. Tests that compare such
    // bytes therefore look only at the leading part.
    answer.bytes.assign(static_cast<const char*>(at), GlobalSize(medium.hGlobal));
    GlobalUnlock(medium.hGlobal);
  } else if (medium.tymed == TYMED_ISTREAM) {
    answer.bytes = read_stream(medium.pstm);
  }
  // Frees the memory or releases the stream, whichever the medium holds, and so must come after
  // the bytes are copied.
  ReleaseStgMedium(&medium);
  return answer;
}

// Tests refer to these entries by position: 0 is the folder, 1 the file in it, 2 the file at the
// top, and 3 the first index out of range. The sizes match the contents the tests write, "inner"
// and "top".
const DescriptorList kList = {{"폴더", 0, true}, {"폴더/안.txt", 5, false}, {"위.txt", 3, false}};

// The object's own answers, called in this process: through the clipboard Wine's wrapper answers
// QueryGetData itself and turns GetData's errors for an index into DV_E_FORMATETC.
TEST(VirtualFilesWinTest, TheObjectsAnswers) {
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  qb::test::TempDir staging;
  std::atomic<int> posted{0};
  auto source = std::make_shared<VirtualFiles>(9, staging.path(), [&](std::uint64_t) {
    ++posted;
    return true;
  });
  fs::create_directories(staging.path() / u8("폴더"));
  // Put in place beforehand so that index 1 can be answered without a wait. The file of index 2 is
  // left out on purpose, for the request that the close has to abort.
  qb::test::write_file(staging.path() / u8("폴더/안.txt"), "inner");
  IDataObject* object = new_virtual_files_data_object(kList, source);
  const ClipboardFormats formats = register_clipboard_formats();

  // Each of the next three requests is wrong in a single respect (medium, format, aspect), so each
  // error code can be pinned to its own check.
  FORMATETC contents_global = format_of(formats.contents, TYMED_HGLOBAL);
  FORMATETC unknown = format_of(static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"QbNoSuchFormat")), TYMED_HGLOBAL);
  FORMATETC thumbnail = format_of(formats.descriptor, TYMED_HGLOBAL);
  thumbnail.dwAspect = DVASPECT_THUMBNAIL;
  // Two media are asked for and only one is offered; a single match is enough.
  FORMATETC descriptor = format_of(formats.descriptor, TYMED_HGLOBAL | TYMED_ISTREAM);
  FORMATETC contents = format_of(formats.contents, TYMED_ISTREAM);
  EXPECT_EQ(object->QueryGetData(nullptr), E_POINTER);
  EXPECT_EQ(object->QueryGetData(&contents_global), DV_E_TYMED);
  EXPECT_EQ(object->QueryGetData(&unknown), DV_E_FORMATETC);
  EXPECT_EQ(object->QueryGetData(&thumbnail), DV_E_DVASPECT);
  EXPECT_EQ(object->QueryGetData(&descriptor), S_OK);
  EXPECT_EQ(object->QueryGetData(&contents), S_OK);

  EXPECT_EQ(get(object, format_of(formats.contents, TYMED_ISTREAM, -1)).result, DV_E_LINDEX);
  EXPECT_EQ(get(object, format_of(formats.contents, TYMED_ISTREAM, 3)).result, DV_E_LINDEX);
  // A folder has contents too, an empty stream, and asking for it does not start the transfer: the
  // count is still zero afterwards.
  const Answer folder = get(object, format_of(formats.contents, TYMED_ISTREAM, 0));
  EXPECT_EQ(folder.result, S_OK);
  EXPECT_EQ(folder.bytes, "");
  EXPECT_EQ(posted.load(), 0);
  const Answer inner = get(object, format_of(formats.contents, TYMED_ISTREAM, 1));
  EXPECT_EQ(inner.result, S_OK);
  EXPECT_EQ(inner.bytes, "inner");
  EXPECT_EQ(posted.load(), 1);

  FORMATETC canonical{};
  // Not a real pointer, only a value that is not null, to show that the call clears the field.
  canonical.ptd = reinterpret_cast<DVTARGETDEVICE*>(1);
  STGMEDIUM medium{};
  EXPECT_EQ(object->GetCanonicalFormatEtc(&descriptor, &canonical), DATA_S_SAMEFORMATETC);
  EXPECT_EQ(canonical.ptd, nullptr);
  EXPECT_EQ(object->GetDataHere(&descriptor, &medium), E_NOTIMPL);
  EXPECT_EQ(object->SetData(&descriptor, &medium, FALSE), E_NOTIMPL);
  DWORD connection = 0;
  EXPECT_EQ(object->DAdvise(&descriptor, 0, nullptr, &connection), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(object->DUnadvise(0), OLE_E_ADVISENOTSUPPORTED);

  // A request that waits is aborted by the close; so is every later call that checks.
  auto waiting = std::async(std::launch::async, [&] { return get(object, format_of(formats.contents, TYMED_ISTREAM, 2)).result; });
  while (!source->requested() || posted.load() < 1) std::this_thread::yield();
  source->mark_virtual_source_closed();
  EXPECT_EQ(waiting.get(), E_ABORT);
  EXPECT_EQ(object->QueryGetData(&descriptor), E_ABORT);
  EXPECT_EQ(get(object, descriptor).result, E_ABORT);
  // Zero means that the test held the last reference: none of the calls above, the failed ones
  // included, kept one.
  EXPECT_EQ(object->Release(), 0u);
  OleUninitialize();
}

TEST(VirtualFilesWinTest, AStalledTransferFailsTheReadAfterNinetySeconds) {
  std::atomic<Clock::rep> ticks{0};
  qb::test::TempDir staging;
  std::atomic<int> posted{0};
  // The test's own clock replaces the real one, so the ninety seconds pass at once.
  auto source = std::make_shared<VirtualFiles>(
      10, staging.path(),
      [&](std::uint64_t) {
        ++posted;
        return true;
      },
      [&] { return Clock::time_point(Clock::duration(ticks.load())); });
  IDataObject* object = new_virtual_files_data_object(kList, source);
  const ClipboardFormats formats = register_clipboard_formats();
  auto waiting = std::async(std::launch::async, [&] { return get(object, format_of(formats.contents, TYMED_ISTREAM, 2)).result; });
  while (posted.load() < 1) std::this_thread::yield();
  // Converted to the clock's own unit because the counter holds raw ticks. The loop above makes
  // sure the request was posted before the time jumps.
  ticks += std::chrono::duration_cast<Clock::duration>(91s).count();
  // The stall that the portable part reports as read_fault reaches the client as this storage
  // error.
  EXPECT_EQ(waiting.get(), STG_E_READFAULT);
  object->Release();
}

TEST(VirtualFilesWinTest, FormatsAndDescriptorsThroughTheClipboard) {
  ServedFiles served(kList);
  ASSERT_EQ(served.start_result, S_OK);
  const ClipboardFormats formats = register_clipboard_formats();
  auto client = as_ole_client([&](IDataObject* object) {
    // Kept in the order of enumeration, and the comparison below checks that order: descriptors,
    // contents, effect.
    std::vector<std::pair<CLIPFORMAT, DWORD>> offered;
    IEnumFORMATETC* list = nullptr;
    EXPECT_EQ(object->EnumFormatEtc(DATADIR_GET, &list), S_OK);
    FORMATETC f;
    while (list && list->Next(1, &f, nullptr) == S_OK) offered.emplace_back(f.cfFormat, f.tymed);
    if (list) list->Release();
    const Answer group = get(object, format_of(formats.descriptor, TYMED_HGLOBAL));
    const Answer effect = get(object, format_of(formats.effect, TYMED_HGLOBAL));
    const Answer folder = get(object, format_of(formats.contents, TYMED_ISTREAM, 0));
    return std::make_tuple(offered, group, effect, folder);
  });
  const auto [offered, group, effect, folder] = client.get();
  EXPECT_EQ(offered, (std::vector<std::pair<CLIPFORMAT, DWORD>>{
                         {formats.descriptor, TYMED_HGLOBAL}, {formats.contents, TYMED_ISTREAM}, {formats.effect, TYMED_HGLOBAL}}));
  EXPECT_EQ(group.result, S_OK);
  const std::vector<std::uint8_t> expected = file_group_descriptor(kList);
  EXPECT_EQ(group.bytes.substr(0, expected.size()), std::string(expected.begin(), expected.end()));
  EXPECT_EQ(effect.result, S_OK);
  // A 32-bit 1, low byte first. The length is given because the literal contains zero bytes and
  // would otherwise end after the first character.
  EXPECT_EQ(effect.bytes.substr(0, 4), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(folder.result, S_OK);
  EXPECT_EQ(folder.bytes, "");
  EXPECT_EQ(served.posted.load(), 0) << "neither descriptors nor a folder ask for the transfer";
}

TEST(VirtualFilesWinTest, TheFirstFileRequestPostsOnePasteRequestAndWaitsForTheFile) {
  ServedFiles served(kList);
  ASSERT_EQ(served.start_result, S_OK);
  const ClipboardFormats formats = register_clipboard_formats();
  auto client = as_ole_client([&](IDataObject* object) {
    // Two files are asked for one after the other on the same source, yet only one id must have
    // been posted at the end.
    const Answer inner = get(object, format_of(formats.contents, TYMED_ISTREAM, 1));
    const Answer top = get(object, format_of(formats.contents, TYMED_ISTREAM, 2));
    return std::make_pair(inner, top);
  });
  // The files are written only after the request has arrived, so the client's first read starts
  // without its file.
  served.wait_for_post(1);
  // The batch receiver puts verified files under their final names.
  fs::create_directories(served.staging.path() / u8("폴더"));
  qb::test::write_file(served.staging.path() / u8("폴더/안.txt"), "inner");
  qb::test::write_file(served.staging.path() / u8("위.txt"), "top");
  // Both files are in place by now, so this one call serves the waiting read and the one that
  // follows it.
  served.source->touch_virtual_source(false, true);
  const auto [inner, top] = client.get();
  EXPECT_EQ(inner.result, S_OK);
  EXPECT_EQ(inner.bytes, "inner");
  EXPECT_EQ(top.result, S_OK);
  EXPECT_EQ(top.bytes, "top");
  EXPECT_EQ(served.posted_ids, std::vector<std::uint64_t>{42});
}

TEST(VirtualFilesWinTest, ClosingLeavesAnotherProgramsClipboard) {
  ServedFiles served(kList);
  ASSERT_EQ(served.start_result, S_OK);
  qb::test::register_window_class(L"QbOtherCopier");
  HWND other = CreateWindowExW(0, L"QbOtherCopier", L"", WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  // Opening the clipboard with this window and emptying it makes the window the owner, in place of
  // the served data object.
  ASSERT_TRUE(OpenClipboard(other));
  EmptyClipboard();
  HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, 8);
  // Three letters and the terminator, at two bytes each, make the eight bytes allocated. Once
  // SetClipboardData succeeds the memory belongs to the system, so it is not freed here.
  std::memcpy(GlobalLock(text), L"abc", 8);
  GlobalUnlock(text);
  SetClipboardData(CF_UNICODETEXT, text);
  CloseClipboard();
  // Returns after the clipboard thread has ended, so whatever that thread does to the clipboard on
  // its way out is done before the checks.
  served.close();
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT)) << "the other program's text stays";
  EXPECT_EQ(GetClipboardOwner(), other);
  // Destroyed only after the owner check, which needs the window to exist.
  DestroyWindow(other);
}

}  // namespace
}  // namespace qb::file_clipboard
