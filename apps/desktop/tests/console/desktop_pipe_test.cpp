/*
 * Pins down the byte format spoken over the console pipe, from single frames up to a whole
 * exchange. Each test fills a MemoryPipe with prepared bytes, drives one coroutine to its end
 * through run(), then compares the result or the error text and often how many bytes were written
 * or consumed. The tests build on one another: framed messages first, then the Request and Reply
 * records as JSON, then the range checks on a Reply, and last the exchange that joins these steps.
 * The byte counts matter as much as the values, because a reader that takes too much or too little
 * would misread the next frame.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "console/console_protocol.h"
#include "console/memory_pipe.h"
#include "console/pipe_message.h"
#include "pipe_test_support.h"

namespace qb::console {
namespace {

using nlohmann::json;

// Gives each task its own io_context, and io.run() has to come before get(): nothing else drives
// the context, so get() would wait forever. use_future carries an exception out of the coroutine,
// and get() rethrows it here, which is how failure() comes to see it.
template <typename T>
T run(Task<T> task) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return result.get();
}

SecretBytes bytes_of(const std::string& text) {
  return SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string text_of(const SecretBytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// A body of 1 to 2048 bytes is written behind its four-byte length. 2048 is the last size accepted
// and 2049 the first refused, with both numbers quoted in the message.
TEST(PipeMessageWrite, LengthPrefixThenBodyUpToTheLimit) {
  struct Case {
    std::size_t size;
    // Empty when the write is expected to succeed; the check on the written bytes branches on this
    // too.
    std::string error;
  };
  const Case cases[] = {
      {1, ""},
      {2047, ""},
      {2048, ""},
      {2049, "Condition failed: `bytes.len() <= 2048` (2049 vs 2048)"},
      {3000, "Condition failed: `bytes.len() <= 2048` (3000 vs 2048)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The outcome must not depend on the chunk size. Chunks of 1 and 3 are smaller than the four
    // length bytes, while 100000 is larger than the largest frame of 2052.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{100000}}) {
      MemoryPipe pipe({}, chunk);
      const std::string body(c.size, 'x');
      EXPECT_EQ(failure([&] { run(write_pipe_message(pipe, bytes_of(body))); }), c.error);
      // A refused body leaves nothing on the pipe, not even its length.
      EXPECT_EQ(pipe.written(), c.error.empty() ? frame(body) : "");
    }
  }
}

TEST(PipeMessageWrite, APipeThatTakesNothingMoreIsAWriteZero) {
  // The frame is 4 + 7 = 11 bytes, so the rooms stop the write before the length, inside it, right
  // behind it and two bytes into the body. The bytes that did fit stay on the pipe, so a failed
  // write can leave a partial frame behind.
  for (const std::size_t room : {0, 2, 4, 6}) {
    SCOPED_TRACE(room);
    MemoryPipe pipe;
    pipe.limit_writes(room);
    EXPECT_EQ(failure([&] { run(write_pipe_message(pipe, bytes_of("{\"a\":1}"))); }), kWriteZero);
    EXPECT_EQ(pipe.written(), frame("{\"a\":1}").substr(0, room));
  }
}

TEST(PipeMessageRead, LengthsOutsideOneTo2048AreRefusedAfterTheFourLengthBytes) {
  struct Case {
    std::string input;
    std::string body;  // when read
    std::string error;
    // Counts the four length bytes as well: 4 + 1 = 5 for "a", 4 + 2048 = 2052 for the full body,
    // and just 4 when the length is refused.
    std::size_t consumed;
  };
  const std::string full(2048, 'b');
  const std::string over(2049, 'b');
  // The length 0x01000001 has 1 in its low 24 bits and one byte behind it, so a reader that
  // dropped the top byte would accept it as a one-byte body. 0xFFFFFFFF would turn into -1 if the
  // length were held as a signed 32-bit number.
  const Case cases[] = {
      {frame("a"), "a", "", 5},
      {frame(full), full, "", 2052},
      {frame(over), "", std::string(kInvalidPipeMessage), 4},
      // Refused on its length alone: no body has to follow.
      {prefix(2049), "", std::string(kInvalidPipeMessage), 4},
      {prefix(0) + "abc", "", std::string(kInvalidPipeMessage), 4},
      {prefix(0xFFFFFFFF) + "abc", "", std::string(kInvalidPipeMessage), 4},
      {prefix(0x01000001) + "a", "", std::string(kInvalidPipeMessage), 4},
      // A second frame behind the first stays unread.
      {frame("ab") + frame("cd"), "ab", "", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 8));
    MemoryPipe pipe(c.input);
    // Stays empty when the read throws, since the assignment is never reached; that is what the
    // empty body in the refused cases is compared with.
    SecretBytes body;
    EXPECT_EQ(failure([&] { body = run(read_pipe_message(pipe)); }), c.error);
    EXPECT_EQ(text_of(body), c.body);
    EXPECT_EQ(pipe.consumed(), c.consumed);
  }
}

TEST(PipeMessageRead, TheStreamEndingAnywhereInsideAFrame) {
  const std::string whole = frame("{\"operation\":\"Capture\"}");
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{4096}}) {
    // The frame is 4 + 23 = 27 bytes, so the cuts run from 0 to 26 and each leaves at least one
    // byte missing.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << " cut " << cut);
      MemoryPipe pipe(whole.substr(0, cut), chunk);
      // The error tells where the stream ended: inside the length, or before its first byte, it is
      // kUnexpectedEof; once the length is complete it is kEarlyEof, even at cut 4 where no body
      // byte has come.
      EXPECT_EQ(failure([&] { run(read_pipe_message(pipe)); }), cut < 4 ? kUnexpectedEof : kEarlyEof);
    }
    MemoryPipe pipe(whole, chunk);
    EXPECT_EQ(text_of(run(read_pipe_message(pipe))), "{\"operation\":\"Capture\"}");
  }
}

// The outer members keep the fixed order operation, generation, action, whereas the keys inside
// the action come out sorted at every depth because nlohmann::json keeps its objects in key order.
// UINT64_MAX has to survive digit for digit, which a detour through a double would not allow.
TEST(RequestRecord, WrittenCompactInItsMemberOrderWithSortedActionKeys) {
  struct Case {
    Request request;
    std::string text;
  };
  const Case cases[] = {
      {Request::capture(), R"({"operation":"Capture"})"},
      {Request::input(5, json{{"type", "click"}, {"x", 0.5}, {"button", "left"}}),
       R"({"operation":"Input","generation":5,"action":{"button":"left","type":"click","x":0.5}})"},
      {Request::input(UINT64_MAX, json{{"z", json{{"d", {1, 2}}, {"c", "한글"}}}, {"a", nullptr}}),
       R"({"operation":"Input","generation":18446744073709551615,"action":{"a":null,"z":{"c":"한글","d":[1,2]}}})"},
      {Request::input(0, json("text")), R"({"operation":"Input","generation":0,"action":"text"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SecretBytes written = write_request(c.request);
    EXPECT_EQ(text_of(written), c.text);
    // Reading the text back must give an equal Request, so the writer and the reader cannot drift
    // apart unnoticed.
    EXPECT_EQ(read_request(std::span(written.data(), written.size())), c.request);
  }
}

// A Capture ignores its other members, even a generation of the wrong type, while an Input takes
// exactly generation and action, once each. With both absent, generation is the one reported.
// Faults in an Input's members are reported without a position; faults in the tag or in the JSON
// itself name line and column.
TEST(RequestRecord, ReadingTakesTheTagAnywhereAndInputExactly) {
  struct Case {
    std::string text;
    std::optional<Request> request;
    std::string error;
  };
  // A column counts the characters up to the end of the offending token: in {"operation":"Drag"}
  // the closing quote of "Drag" is character 19, and the brace behind it is not counted.
  const Case cases[] = {
      {R"({"operation":"Capture"})", Request::capture(), ""},
      {R"({"operation":"Capture","generation":5})", Request::capture(), ""},
      {R"({"generation":"five","x":[1,{}],"operation":"Capture"})", Request::capture(), ""},
      {R"( { "action" : {"type":"up"} , "generation":7, "operation":"Input" } )",
       Request::input(7, json{{"type", "up"}}), ""},
      {R"({"operation":"Input","generation":18446744073709551615,"action":null})", Request::input(UINT64_MAX, nullptr), ""},
      {R"({"operation":"Input","generation":5,"action":{},"x":1})", {}, "unknown field `x`, expected `generation` or `action`"},
      {R"({"x":1,"operation":"Input","generation":5,"action":{}})", {}, "unknown field `x`, expected `generation` or `action`"},
      {R"({"operation":"Input","action":{}})", {}, "missing field `generation`"},
      {R"({"operation":"Input","generation":5})", {}, "missing field `action`"},
      {R"({"operation":"Input"})", {}, "missing field `generation`"},
      {R"({"operation":"Input","generation":1,"generation":2,"action":0})", {}, "duplicate field `generation`"},
      {R"({"operation":"Input","generation":1,"action":0,"action":1})", {}, "duplicate field `action`"},
      {R"({"operation":"Input","generation":-1,"action":{}})", {}, "invalid value: integer `-1`, expected u64"},
      // Members are checked in the order they came; the tag first of all.
      {R"({"operation":"Input","generation":-1,"x":1})", {}, "invalid value: integer `-1`, expected u64"},
      {R"({"operation":"Input","x":1,"generation":-1})", {}, "unknown field `x`, expected `generation` or `action`"},
      {R"({"x":1,"generation":-1,"operation":"Drag"})", {},
       "unknown variant `Drag`, expected `Capture` or `Input` at line 1 column 41"},
      {R"({"operation":"Input","generation":1.5,"action":{}})", {}, "invalid type: floating point `1.5`, expected u64"},
      {R"({"operation":"Input","generation":"5","action":{}})", {}, "invalid type: string \"5\", expected u64"},
      {R"({"operation":"Drag"})", {}, "unknown variant `Drag`, expected `Capture` or `Input` at line 1 column 19"},
      {R"({"operation":"capture"})", {}, "unknown variant `capture`, expected `Capture` or `Input` at line 1 column 22"},
      {R"({})", {}, "missing field `operation` at line 1 column 2"},
      {R"({"generation":5,"action":{}} )", {}, "missing field `operation` at line 1 column 28"},
      {R"({"operation":"Capture"}x)", {}, "trailing characters at line 1 column 24"},
      {R"({"operation":"Capture")", {}, "EOF while parsing an object at line 1 column 22"},
      {R"("Capture")", {}, "invalid type: string \"Capture\", expected a map at line 1 column 9"},
      {"{\"operation\":\"Capture\",\"x\":\"\xff\"}", {}, "invalid unicode code point at line 1 column 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Remains without a value when read_request throws, matching the cases that list no Request.
    std::optional<Request> request;
    EXPECT_EQ(failure([&] { request = read_request(span_of(c.text)); }), c.error);
    EXPECT_EQ(request, c.request);
  }
}

// A Reply is written as an object but read from an object in any member order or from an array in
// the fixed order width, height, generation, pixels. Reading checks shape and integer type, not
// range: a width of UINT64_MAX or a generation of 0 is read here and left to the reply checks.
// Unlike an Input's members, faults here carry a position.
TEST(ReplyRecord, WrittenInItsMemberOrderAndReadFromBothForms) {
  const Reply full{1920, 1080, 1, 0};
  const SecretBytes written = write_reply(full);
  EXPECT_EQ(text_of(written), R"({"width":1920,"height":1080,"generation":1,"pixels":0})");
  struct Case {
    std::string text;
    std::optional<Reply> reply;
    std::string error;
  };
  const Case cases[] = {
      {R"({"width":1920,"height":1080,"generation":1,"pixels":0})", full, ""},
      {R"({"pixels":4,"generation":9,"height":2,"width":2})", Reply{2, 2, 9, 4}, ""},
      {"[1920,1080,1,0]", full, ""},
      {"[18446744073709551615,0,0,18446744073709551615]", Reply{UINT64_MAX, 0, 0, UINT64_MAX}, ""},
      {"[1920,1080,1]", {}, "invalid length 3, expected struct Reply with 4 elements at line 1 column 13"},
      {"[1920,1080,1,0,5]", {}, "trailing characters at line 1 column 16"},
      {R"({"width":1920,"height":1080,"generation":1,"pixels":0,"x":1})", {},
       "unknown field `x`, expected one of `width`, `height`, `generation`, `pixels` at line 1 column 57"},
      {R"({"width":1920,"height":1080,"generation":1})", {}, "missing field `pixels` at line 1 column 43"},
      {R"({"width":1920,"width":1920,"height":1080,"generation":1,"pixels":0})", {},
       "duplicate field `width` at line 1 column 21"},
      {R"({"width":-2,"height":1080,"generation":1,"pixels":0})", {},
       "invalid value: integer `-2`, expected u64 at line 1 column 11"},
      {R"({"width":2.0,"height":1080,"generation":1,"pixels":0})", {},
       "invalid type: floating point `2.0`, expected u64 at line 1 column 12"},
      {R"({"width":"2","height":1080,"generation":1,"pixels":0})", {},
       "invalid type: string \"2\", expected u64 at line 1 column 12"},
      {"null", {}, "invalid type: null, expected struct Reply at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Reply> reply;
    EXPECT_EQ(failure([&] { reply = read_reply(span_of(c.text)); }), c.error);
    EXPECT_EQ(reply, c.reply);
  }
}

// The whole message is compared, line break included, so a change to the wording or layout of the
// condition's text must be repeated here.
constexpr const char* kClientBounds =
    "Condition failed: `reply.generation != 0 && (2..=1920).contains(&reply.width) &&\n"
    "(2..=1080).contains(&reply.height)`";
constexpr const char* kClientPixels = "Condition failed: `reply.pixels == 0 || reply.pixels == reply.width * reply.height`";
// One message covers each fault on the service's side, so it does not tell bounds from pixel
// count. The cap of 1920 * 1080 pixels already follows from the other conditions, as width and
// height are bounded.
constexpr const char* kServiceCheck =
    "Condition failed: `(2..=1920).contains(&reply.width) && (2..=1080).contains(&reply.height) &&\n"
    "reply.generation != 0 && reply.pixels <= 1920 * 1080 &&\n"
    "(reply.pixels == 0 || reply.pixels == reply.width * reply.height)`";

// Both sides must agree on which replies pass and differ just in the message. A picture is either
// absent, with 0 pixels, or complete, with width * height of them.
TEST(ReplyChecks, TheClientsTwoChecksInOrderAndTheServicesOneCheck) {
  struct Case {
    Reply reply;
    std::string client;
    std::string service;
  };
  // The order of the checks matters for the reply with UINT64_MAX for both sides: that product
  // wraps in 64 bits to 1, which equals its pixel count, so the pixel check alone would let it
  // through.
  const Case cases[] = {
      {{1920, 1080, 1, 0}, "", ""},
      {{1920, 1080, 1, 1920 * 1080}, "", ""},
      {{2, 2, UINT64_MAX, 4}, "", ""},
      {{1, 1080, 1, 0}, kClientBounds, kServiceCheck},
      {{1921, 1080, 1, 0}, kClientBounds, kServiceCheck},
      {{1920, 1, 1, 0}, kClientBounds, kServiceCheck},
      {{1920, 1081, 1, 0}, kClientBounds, kServiceCheck},
      {{1920, 1080, 0, 0}, kClientBounds, kServiceCheck},
      // Bounds before pixels: both faults at once read as the first.
      {{1921, 1080, 1, 5}, kClientBounds, kServiceCheck},
      {{UINT64_MAX, UINT64_MAX, 1, 1}, kClientBounds, kServiceCheck},
      {{2, 2, 1, 5}, kClientPixels, kServiceCheck},
      {{2, 2, 1, 3}, kClientPixels, kServiceCheck},
      {{1920, 1080, 1, 1920 * 1080 + 1}, kClientPixels, kServiceCheck},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reply.width << "x" << c.reply.height << " g" << c.reply.generation << " p"
                                    << c.reply.pixels);
    EXPECT_EQ(failure([&] { check_reply(c.reply); }), c.client);
    EXPECT_EQ(failure([&] { check_worker_reply(c.reply); }), c.service);
  }
}

TEST(ConsoleRequestRead, OneFrameReadAsARequest) {
  // The second frame holds valid JSON without a tag. It is consumed although it is refused, which
  // is why the third read meets the end of the stream and not the same frame again.
  MemoryPipe pipe(frame(R"({"operation":"Input","generation":3,"action":{"type":"up"}})") + frame("{}"));
  EXPECT_EQ(run(read_console_request(pipe)), Request::input(3, json{{"type", "up"}}));
  EXPECT_EQ(failure([&] { run(read_console_request(pipe)); }), "missing field `operation` at line 1 column 2");
  EXPECT_EQ(failure([&] { run(read_console_request(pipe)); }), kUnexpectedEof);
  // 2049 spaces are refused by length, before the JSON reader could complain about an empty text.
  MemoryPipe oversized(frame(std::string(2049, ' ')));
  EXPECT_EQ(failure([&] { run(read_console_request(oversized)); }), kInvalidPipeMessage);
}

// Lays out each pixel as four bytes in the same byte order as a length prefix.
std::string pixel_bytes(const std::vector<std::uint32_t>& pixels) {
  std::string out;
  for (const std::uint32_t p : pixels) out += prefix(p);
  return out;
}

TEST(ConsoleExchangeTest, WritesTheRequestAndReadsReplyAndPixels) {
  // Values such as 0x00112233 read differently with their bytes reversed, so a wrong byte order
  // would show.
  const std::vector<std::uint32_t> picture = {0x00112233, 0xFF000000, 0x80FFFFFF, 0x00000001};
  const std::string tail = "left unread";
  MemoryPipe pipe(frame(R"({"width":2,"height":2,"generation":4,"pixels":4})") + pixel_bytes(picture) + tail, 5);
  const ConsoleExchange capture = run(exchange_console_request(pipe, Request::capture()));
  EXPECT_EQ(pipe.written(), frame(R"({"operation":"Capture"})"));
  EXPECT_EQ(capture.reply, (Reply{2, 2, 4, 4}));
  EXPECT_EQ(capture.pixels, picture);
  // Four pixels of four bytes make the 16 behind the Reply; the tail has to stay for whoever reads
  // next.
  EXPECT_EQ(pipe.consumed(), frame(R"({"width":2,"height":2,"generation":4,"pixels":4})").size() + 16);

  // A Capture may be answered without pixels: nothing behind the Reply is read.
  MemoryPipe none(frame(R"({"width":1920,"height":1080,"generation":1,"pixels":0})") + tail);
  const ConsoleExchange empty = run(exchange_console_request(none, Request::capture()));
  EXPECT_EQ(empty.reply, (Reply{1920, 1080, 1, 0}));
  EXPECT_TRUE(empty.pixels.empty());
  EXPECT_EQ(none.consumed(), frame(R"({"width":1920,"height":1080,"generation":1,"pixels":0})").size());

  // The array form of a Reply is accepted in an exchange too, not just by read_reply.
  const std::string reply = frame("[1920,1080,7,0]");
  MemoryPipe input(reply + tail);
  const ConsoleExchange applied = run(exchange_console_request(input, Request::input(7, json{{"type", "up"}})));
  EXPECT_EQ(input.written(), frame(R"({"operation":"Input","generation":7,"action":{"type":"up"}})"));
  EXPECT_EQ(applied.reply, (Reply{1920, 1080, 7, 0}));
  EXPECT_TRUE(applied.pixels.empty());
  EXPECT_EQ(input.consumed(), reply.size());
}

TEST(ConsoleExchangeTest, AFailedReplyEndsTheExchangeWithItsBlockUnread) {
  struct Case {
    std::string reply;
    std::string error;
  };
  // Each of the first three replies has a single fault. 1 x 2 does equal 2 pixels, so just the
  // bounds can refuse it, and 5 pixels differ from 2 x 2 = 4 with the size in range.
  const Case cases[] = {
      {R"({"width":1,"height":2,"generation":1,"pixels":2})", kClientBounds},
      {R"({"width":2,"height":2,"generation":0,"pixels":4})", kClientBounds},
      {R"({"width":2,"height":2,"generation":1,"pixels":5})", kClientPixels},
      {R"({"width":2,"height":2,"generation":1,"pixels":4,"extra":0})",
       "unknown field `extra`, expected one of `width`, `height`, `generation`, `pixels` at line 1 column 55"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    MemoryPipe pipe(frame(c.reply) + std::string(16, '\x7f'));
    EXPECT_EQ(failure([&] { run(exchange_console_request(pipe, Request::capture())); }), c.error);
    // The 16 bytes behind the Reply stay unread, since its pixel count cannot be relied on to tell
    // where the block ends.
    EXPECT_EQ(pipe.consumed(), frame(c.reply).size());
  }
}

TEST(ConsoleExchangeTest, TheStreamEndingAnywhereInReplyOrPixels) {
  const std::string reply = frame(R"({"width":2,"height":2,"generation":1,"pixels":4})");
  const std::string whole = reply + std::string(16, '\x01');
  // The reply frame is 4 + 48 = 52 bytes and the whole 68. A cut at 52 leaves a complete Reply
  // without its announced pixels, which is kEarlyEof just like a cut inside the JSON.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    MemoryPipe pipe(whole.substr(0, cut), 3);
    EXPECT_EQ(failure([&] { run(exchange_console_request(pipe, Request::capture())); }),
              cut < 4 ? kUnexpectedEof : kEarlyEof);
  }
  // A length of 0 is an error and not an empty message to skip, even with a valid Reply right
  // behind it.
  MemoryPipe zero_length(prefix(0) + reply);
  EXPECT_EQ(failure([&] { run(exchange_console_request(zero_length, Request::capture())); }), kInvalidPipeMessage);
}

TEST(ConsoleExchangeTest, ARequestThatCannotBeWrittenReadsNothing) {
  MemoryPipe pipe(frame("[2,2,1,0]"));
  // Room for 3 bytes does not even hold the length. A valid Reply is already waiting, so the count
  // of 0 consumed bytes proves that the request must be written in full before reading starts.
  pipe.limit_writes(3);
  EXPECT_EQ(failure([&] { run(exchange_console_request(pipe, Request::capture())); }), kWriteZero);
  EXPECT_EQ(pipe.consumed(), 0u);
}

}  // namespace
}  // namespace qb::console
