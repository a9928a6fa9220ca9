/*
 * Converts requests and replies to and from JSON and runs the client's exchange over a pipe. A
 * request is written as one message, the reply is read and checked, and the pixel count in it then
 * decides how many raw bytes follow. The checks therefore guard the buffer size as well as the
 * values, and must run before the pixel block is read. Readers are strict about duplicate, missing
 * and, for Input and Reply, unknown members.
 */
#include "console/console_protocol.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/json_record.h"
#include "base/json_writer.h"
#include "console/pipe_message.h"

namespace qb::console {
namespace {

// The order matters: read_request takes index 0 as Capture and anything else as Input, and
// write_request uses the same indexes.
constexpr std::string_view kOperationNames[] = {"Capture", "Input"};
// read_input compares keys by position here, so the order must stay generation, then action.
constexpr std::string_view kInputMembers[] = {"generation", "action"};

// Shared by write_reply and read_reply, so a change here alters both directions. The order also
// counts, because a reply may come as an array of plain values.
constexpr JsonField<Reply> kReplyFields[] = {
    {"width", FieldPresence::required, [](JsonReader& in, Reply& r) { r.width = in.read_u64(); },
     [](JsonWriter& out, const Reply& r) { out.unsigned_integer(r.width); }},
    {"height", FieldPresence::required, [](JsonReader& in, Reply& r) { r.height = in.read_u64(); },
     [](JsonWriter& out, const Reply& r) { out.unsigned_integer(r.height); }},
    {"generation", FieldPresence::required, [](JsonReader& in, Reply& r) { r.generation = in.read_u64(); },
     [](JsonWriter& out, const Reply& r) { out.unsigned_integer(r.generation); }},
    {"pixels", FieldPresence::required, [](JsonReader& in, Reply& r) { r.pixels = in.read_u64(); },
     [](JsonWriter& out, const Reply& r) { out.unsigned_integer(r.pixels); }},
};
constexpr JsonRecord<Reply> kReplyRecord{"Reply", kReplyFields, UnknownFields::reject};

std::string_view body_text(std::span<const std::uint8_t> body) {
  // A view, not a copy: the body must outlive every use of the text.
  return {reinterpret_cast<const char*>(body.data()), body.size()};
}

SecretBytes taken_bytes(JsonWriter& out) {
  const SecretString text = out.take_secret();
  return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.view().data()), text.size());
}

// " at line L column C" of the last byte of a JSON text that was read whole (the closing bracket
// of its value), where the reader places what it finds wrong with the value as a whole.
std::string closing_position(std::string_view text) {
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  const std::size_t newline = text.rfind('\n', end);
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
  return " at line " + std::to_string(line) + " column " + std::to_string(end - line_start + 1);
}

// The members of an Input beside its tag, in the order they came, as its variant reads them.
Request read_input(std::vector<std::pair<std::string, nlohmann::json>>& members) {
  std::optional<std::uint64_t> generation;
  std::optional<nlohmann::json> action;
  // Members are handled in arrival order, so the first faulty one decides the error. Missing
  // members are reported only after all have been seen.
  for (auto& [key, value] : members) {
    if (key == kInputMembers[0]) {
      // Duplicates can be seen because read_request keeps the members in a vector; a JSON object
      // would hold only one value for each key.
      if (generation) throw Error("duplicate field `generation`");
      generation = read_json_value(value, [](JsonReader& in) { return in.read_u64(); });
    } else if (key == kInputMembers[1]) {
      if (action) throw Error("duplicate field `action`");
      action = std::move(value);
    } else {
      throw Error(unknown_field_text(key, kInputMembers));
    }
  }
  if (!generation) throw Error("missing field `generation`");
  if (!action) throw Error("missing field `action`");
  return Request::input(*generation, std::move(*action));
}

}  // namespace

SecretBytes write_request(const Request& request) {
  JsonWriter out;
  out.begin_object().key("operation");
  if (request.operation == Operation::capture) {
    out.string(kOperationNames[0]);
  } else {
    out.string(kOperationNames[1]).key("generation").unsigned_integer(request.generation);
    out.key("action").value(request.action);
  }
  out.end_object();
  return taken_bytes(out);
}

SecretBytes write_reply(const Reply& reply) {
  JsonWriter out;
  out.record(kReplyRecord, reply);
  return taken_bytes(out);
}

Request read_request(std::span<const std::uint8_t> body) {
  const std::string_view text = body_text(body);
  std::optional<std::size_t> operation;
  // "operation" may come last, as in {"generation":5,"action":{},"operation":"Input"}, so the
  // other members are kept until the operation is known.
  std::vector<std::pair<std::string, nlohmann::json>> members;
  read_json_text_with(text, [&](JsonReader& in) {
    in.read_map([&](std::string_view key) {
      if (key == "operation") {
        if (operation) in.fail("duplicate field `operation`");
        operation = in.read_variant(kOperationNames);
      } else {
        // The name is copied before the reader moves on to the value, so it does not depend on how
        // long the key view stays valid.
        std::string name(key);
        members.emplace_back(std::move(name), in.read_value());
      }
    });
  });
  // The reader has finished by now, so the position is worked out from the text itself.
  if (!operation) throw Error("missing field `operation`" + closing_position(text));
  if (*operation == 0) return Request::capture();
  return read_input(members);
}

Reply read_reply(std::span<const std::uint8_t> body) { return read_json_text(body_text(body), kReplyRecord); }

// The bounds are checked in a first step, so the product in the second is at most 1920 × 1080 =
// 2073600 and cannot overflow.
void check_reply(const Reply& reply) {
  ensure(reply.generation != 0 && reply.width >= 2 && reply.width <= kConsoleMaxWidth && reply.height >= 2 &&
             reply.height <= kConsoleMaxHeight,
         "reply.generation != 0 && (2..=1920).contains(&reply.width) &&\n(2..=1080).contains(&reply.height)");
  ensure(reply.pixels == 0 || reply.pixels == reply.width * reply.height,
         "reply.pixels == 0 || reply.pixels == reply.width * reply.height");
}

// Tests much the same rules as check_reply, but in a single step, so every breach gives the same
// error text.
void check_worker_reply(const Reply& reply) {
  // The size bounds come first, so the product below cannot overflow.
  ensure(reply.width >= 2 && reply.width <= kConsoleMaxWidth && reply.height >= 2 &&
             reply.height <= kConsoleMaxHeight && reply.generation != 0 &&
             reply.pixels <= kConsoleMaxWidth * kConsoleMaxHeight &&
             (reply.pixels == 0 || reply.pixels == reply.width * reply.height),
         "(2..=1920).contains(&reply.width) && (2..=1080).contains(&reply.height) &&\n"
         "reply.generation != 0 && reply.pixels <= 1920 * 1080 &&\n"
         "(reply.pixels == 0 || reply.pixels == reply.width * reply.height)");
}

Task<Request> read_console_request(PipeStream& pipe) {
  const SecretBytes body = co_await read_pipe_message(pipe);
  co_return read_request(std::span(body.data(), body.size()));
}

Task<ConsoleExchange> exchange_console_request(PipeStream& pipe, const Request& request) {
  SecretBytes message = write_request(request);
  co_await write_pipe_message(pipe, std::move(message));
  ConsoleExchange exchange;
  {
    // The inner block frees the reply's body before the wait for the pixels begins.
    const SecretBytes body = co_await read_pipe_message(pipe);
    exchange.reply = read_reply(std::span(body.data(), body.size()));
  }
  // Must come before the count is used: it limits the buffer below to 2073600 × 4 = 8294400 bytes.
  check_reply(exchange.reply);
  if (exchange.reply.pixels > 0) {
    SecretBytes bytes(exchange.reply.pixels * 4);
    co_await read_pipe_bytes(pipe, std::span(bytes.data(), bytes.size()));
    exchange.pixels.resize(exchange.reply.pixels);
    for (std::size_t i = 0; i < exchange.pixels.size(); ++i) {
      const std::uint8_t* p = bytes.data() + i * 4;
      // Built by shifts, so the result does not depend on the machine's byte order: bytes 10 20 30
      // 00 (hex) become 0x00302010. The last byte is widened to unsigned first, because 0x80 or
      // more shifted by 24 would not fit in an int.
      exchange.pixels[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
    }
  }
  co_return exchange;
}

}  // namespace qb::console
