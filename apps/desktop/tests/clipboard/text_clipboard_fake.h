// A clipboard in memory that behaves as the system's does for the text sync: every write moves
// the sequence number and makes the writer the owner; it can be held by another program for a
// number of attempts, and hold a file list.
#pragma once

#include <string>

#include "base/error.h"
#include "clipboard/text_clipboard.h"

namespace qb::clipboard::testing {

struct FakeClipboard {
  std::uint32_t seq = 100;
  std::string text;
  bool own_text = false;   // the owner is this program's window
  bool file_list = false;  // a copied file list (CF_HDROP) is on it
  int busy_reads = 0;      // reads that find it held by another program
  int busy_writes = 0;     // writes that fail first
  int pauses = 0;          // waits between write attempts
  bool front = true;       // this program's input window is in front

  // Another program copies `t`.
  void copy_elsewhere(std::string t) {
    text = std::move(t);
    own_text = false;
    file_list = false;
    ++seq;
  }
  void copy_files() {
    file_list = true;
    own_text = false;
    ++seq;
  }

  SystemClipboard system() {
    return SystemClipboard{
        .sequence_number = [this] { return seq; },
        .read_text =
            [this](void*, bool force) {
              if (busy_reads > 0) {
                --busy_reads;
                return ClipboardRead{false, std::nullopt};
              }
              ClipboardRead read;
              if (!file_list && (force || !own_text) && text.size() <= kMaxTextBytes) read.text = text;
              return read;
            },
        .write_text =
            [this](void*, const std::string& t) {
              if (busy_writes > 0) {
                --busy_writes;
                throw Error("클립보드를 열 수 없습니다.");
              }
              text = t;
              own_text = true;
              file_list = false;
              ++seq;
            },
        .retry_pause = [this]() -> Task<> {
          ++pauses;
          co_return;
        },
        .foreground_is_own_input_window = [this] { return front; },
    };
  }
};

}  // namespace qb::clipboard::testing
