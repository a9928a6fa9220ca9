// libFuzzer target for the path rules and the manifest check that a batch from the other PC must
// pass before anything touches the disk. The input is one entry a line: the first byte chooses
// folder or file and the size, the rest is the path. Checks, for any input:
// - neither check crashes or throws anything but the project's Error with one of its texts;
// - an accepted path has at most 1024 bytes and 63 "/", and every component is non-empty valid
//   UTF-8 without a control character, a Windows-reserved character, a trailing blank or dot, a
//   "." or ".." of its own, an ASCII device name or a partial-file name, and is a valid file name;
// - an accepted manifest has 1 to 4096 entries, at most 1 MiB of paths, accepted paths, sizes
//   within the limits and no two paths equal once upper-cased; a further entry that is an
//   accepted path equal to one of them in upper case is refused as a duplicate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/wide_string.h"
#include "files/batch_manifest.h"
#include "files/upper_case.h"

namespace {

using namespace qb;
using namespace qb::files;

void check(bool ok) {
  if (!ok) std::abort();
}

bool passes(std::string_view path) {
  try {
    validate_entry_path(path);
    return true;
  } catch (const Error& e) {
    check(e.message() == "경로가 너무 깁니다." || e.message().starts_with("사용할 수 없는 파일 이름입니다. "));
    return false;
  }
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void check_accepted_component(std::string_view component) {
  check(!component.empty() && is_valid_utf8(component));
  check(component != "." && component != "..");
  check(component.back() != ' ' && component.back() != '.');
  for (const unsigned char c : component) check(c >= 0x20 && c != 0x7F && std::string_view("\"*:<>?\\|").find(static_cast<char>(c)) == std::string_view::npos);
  const std::string upper = ascii_upper(component);
  const std::string stem = upper.substr(0, upper.find('.'));
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) check(stem != device);
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT"))) check(stem[3] < '0' || stem[3] > '9');
  check(!(upper.ends_with(".PART") && upper.find(".QBM-") != std::string::npos));
  // The save dialog's name check is the looser one: an accepted component always passes it.
  check(is_valid_file_name(component));
}

void check_accepted_path(std::string_view path) {
  check(path.size() <= kMaxEntryPathBytes);
  std::size_t slashes = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    check_accepted_component(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    ++slashes;
    start = slash + 1;
  }
  check(slashes <= kMaxEntrySeparators);
}

constexpr std::uint64_t kSizes[] = {0, 1, kMaxTransferFileSize, kMaxTransferFileSize + 1};

constexpr std::string_view kManifestTexts[] = {
    "묶음 항목 수를 확인하세요 (최대 4096개).", "파일 목록이 너무 큽니다.", "경로가 너무 깁니다.",
    "사용할 수 없는 파일 이름입니다. ",        "파일당 최대 256 MiB입니다. ", "중복된 저장 경로입니다. ",
    "파일과 폴더의 이름이 겹칩니다. "};

bool manifest_passes(const BatchManifest& entries, std::string* message = nullptr) {
  try {
    validate_batch_manifest(entries);
    return true;
  } catch (const Error& e) {
    bool known = false;
    for (const std::string_view text : kManifestTexts) known = known || e.message().starts_with(text);
    check(known);
    if (message) *message = e.message();
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  BatchManifest entries;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const auto flags = static_cast<unsigned char>(line[0]);
    entries.push_back({std::string(line.substr(1)), kSizes[(flags >> 1) & 3], (flags & 1) != 0});
  }

  std::uint64_t path_bytes = 0;
  for (const Entry& entry : entries) {
    path_bytes += entry.path.size();
    if (passes(entry.path)) check_accepted_path(entry.path);
  }

  if (!manifest_passes(entries)) return 0;
  check(!entries.empty() && entries.size() <= kMaxBatchEntries && path_bytes <= kMaxBatchPathBytes);
  std::set<std::string> keys;
  for (const Entry& entry : entries) {
    check(passes(entry.path));
    check(entry.size <= kMaxTransferFileSize && (!entry.directory || entry.size == 0));
    check(keys.insert(to_upper_case_full(entry.path)).second);
  }
  const Entry& first = entries.front();
  const std::string twin = to_upper_case_full(first.path);
  if (entries.size() < kMaxBatchEntries && path_bytes + twin.size() <= kMaxBatchPathBytes && passes(twin)) {
    BatchManifest with_twin = entries;
    with_twin.push_back({twin, 0, false});
    std::string message;
    check(!manifest_passes(with_twin, &message));
    check(message == "중복된 저장 경로입니다. " + twin);
  }
  return 0;
}
