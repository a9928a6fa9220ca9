// One entry of the session queue: everything that reaches a running session from outside its
// signaling connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "files/transfer_state.h"
#include "rtc/video_frames.h"

namespace qb::rtc {
class DataChannel;
}

namespace qb::call {

using rtc::SharedBytes;
using ChannelHandle = std::shared_ptr<rtc::DataChannel>;

namespace event {

// The local description made by a description exchange, or its failure.
struct LocalDescription {
  std::variant<nlohmann::json, Error> description;
  std::string peer_id;
};
struct ClipboardChannelOpened {
  ChannelHandle channel;
  std::string peer_id;
  // Raised by the session for a second channel of the peer: the stack opens a channel it was
  // asked to close before it was open, so its opening closes it then.
  std::shared_ptr<std::atomic<bool>> refused = std::make_shared<std::atomic<bool>>(false);
};
struct ClipboardMessage {
  bool is_text = false;
  std::weak_ptr<rtc::DataChannel> channel;
  SharedBytes bytes;
  std::string peer_id;
};
struct VirtualFilesRequested {
  std::uint64_t paste_id = 0;
};
struct KeyframeRequest {
  std::uint32_t media_ssrc = 0;
};
struct SelectMonitor {
  std::string monitor_id;
};
// A command word, optionally followed by a blank and an argument.
struct Command {
  std::string line;
};

// What the main window asks of one participant's file transfer.
struct SendFiles {
  std::vector<std::filesystem::path> paths;
};
// The offer the window showed (compared by identity) and where the user saves it.
struct ReceiveOffer {
  std::shared_ptr<const files::IncomingOffer> offer;
  std::filesystem::path destination;
};
// The batch the window showed and the folder the user chose for it.
struct AcceptBatch {
  std::shared_ptr<const files::BatchOfferSummary> summary;
  std::filesystem::path folder;
};
using FileRequestKind = std::variant<SendFiles, ReceiveOffer, AcceptBatch>;

struct FileRequest {
  std::string peer_id;
  FileRequestKind request;
};
struct ViewerFailed {
  std::string reason;
};
struct ChannelOpened {
  bool is_files = false;  // "files-v1", else "input-v1"
  ChannelHandle channel;
  std::string peer_id;
};
struct ChannelMessage {
  bool is_files = false;
  bool is_text = false;
  SharedBytes bytes;
  std::string peer_id;
};
struct ViewerInput {
  nlohmann::json message;
};
struct ViewerRequest {
  nlohmann::json message;
};

}  // namespace event

// In tag order.
using SessionEvent =
    std::variant<event::LocalDescription, event::ClipboardChannelOpened, event::ClipboardMessage,
                 event::VirtualFilesRequested, event::KeyframeRequest, event::SelectMonitor, event::Command,
                 event::FileRequest, event::ViewerFailed, event::ChannelOpened, event::ChannelMessage,
                 event::ViewerInput, event::ViewerRequest>;

}  // namespace qb::call
