// The host's control handler: which messages of an operator are acted on, dropped or answered,
// the pointer and its limit, the requests for control, and the input of the operator in control
// as it reaches a recording desktop.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../screen/recording_desktop.h"
#include "call/session_internal.h"
#include "rtc/peer_configuration.h"
#include "screen/held_buttons.h"
#include "session_harness.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using screen::test::RecordingDesktop;
using testing::Harness;
using Replies = std::vector<std::string>;

// A host whose operators have control channels on a connection that never meets a peer; what
// the handler sends is recorded per operator, input goes to a recording desktop and the pointer
// to a list.
struct InputHost : Harness {
  explicit InputHost(bool window = true) : Harness(true, window) {
    connection = rtc::PeerConnection::create(runtime->executor(), rtc::make_peer_configuration(json::array()), {});
    ScreenDevices& d = s().screen_devices;
    d.send_control = [this](PeerLink& link, const std::string& text) {
      for (auto& [id, p] : s().participants) {
        if (p.link && &*p.link == &link) {
          if (failing.contains(id)) return false;
          replies[id].push_back(text);
        }
      }
      return true;
    };
    d.input_desktop = &desktop;
    d.monitor_unchanged = [](const screen::Monitor&) { return true; };
    d.post_pointer = [this](void* window, std::int32_t x, std::int32_t y) {
      pointers.push_back(std::to_string(reinterpret_cast<std::uintptr_t>(window)) + " " + std::to_string(x) + "," +
                         std::to_string(y));
    };
    screen::held_buttons().store(0);
    add_operator("op", "상담원");
  }
  ~InputHost() { screen::held_buttons().store(0); }

  // An approved, ready operator watching DISPLAY1, its stream having sent frames 10 to 20.
  void add_operator(const std::string& id, const std::string& name) {
    Participant& p = peer(id);
    p.approved_name = name;
    p.ready = true;
    PeerLink& l = link(id);
    l.input_channel = connection->create_data_channel("input-v1");
    l.stream = std::make_shared<PeerStream>();
    l.stream->selected = "DISPLAY1";
    l.stream->since = 10;
    l.stream->last_timestamp = 20;
  }
  PeerStream& stream(const std::string& id = "op") { return *link(id).stream; }
  void holder(const std::string& id, std::uint64_t epoch) {
    s().control_holder = id;
    s().epoch = epoch;
  }
  void message(const std::string& text, const std::string& from = "op") {
    run(handle_control_message(s(), from, json::parse(text)));
  }
  Replies take(const std::string& id = "op") { return std::exchange(replies[id], {}); }

  rtc::PeerConnectionPtr connection;
  RecordingDesktop desktop;
  std::map<std::string, Replies> replies;
  std::set<std::string> failing;
  std::vector<std::string> pointers;
};

constexpr const char* kClick = R"({"type":"click","button":"left","x":0,"y":0,"epoch":3,"frame":12})";
constexpr const char* kMouseAt0 = "cursor 0,0";

struct Row {
  const char* name;
  std::function<void(InputHost&)> setup;
  const char* message;
  Replies replies;
  std::vector<std::string> desktop;  // what reached the desktop, in order
};

// Each row starts from one approved operator "op" holding control under epoch 3, its stream
// having sent frames 10 to 20 of DISPLAY1 (320 x 180 at 0, 0).
TEST(HostControlTest, DispatchAndDropRules) {
  const std::vector<std::string> clicked = {kMouseAt0, "mouse 0x2/0 0x4/0"};
  const Replies applied = {R"({"type":"applied","x":0,"y":0})"};
  const auto nothing = [](InputHost&) {};
  const Row rows[] = {
      {"input of the holder under the current epoch on a sent frame", nothing, kClick, applied, clicked},
      {"first and last frames are inside the range", nothing,
       R"({"type":"click","button":"left","x":0,"y":0,"epoch":3,"frame":20})", applied, clicked},
      {"an epoch one below the current one", nothing,
       R"({"type":"click","button":"left","x":0,"y":0,"epoch":2,"frame":12})", {}, {}},
      {"no epoch", nothing, R"({"type":"click","button":"left","x":0,"y":0,"frame":12})", {}, {}},
      {"a text epoch", nothing, R"({"type":"click","button":"left","x":0,"y":0,"epoch":"3","frame":12})", {}, {}},
      {"another operator than the holder", [](InputHost& h) { h.s().control_holder = "other"; }, kClick, {}, {}},
      {"a frame one past the last sent", nothing,
       R"({"type":"click","button":"left","x":0,"y":0,"epoch":3,"frame":21})", {}, {}},
      {"a frame before the first sent", nothing,
       R"({"type":"click","button":"left","x":0,"y":0,"epoch":3,"frame":9})", {}, {}},
      {"a wrapped range",
       [](InputHost& h) {
         h.stream().since = 4294967290u;
         h.stream().last_timestamp = 5;
       },
       R"({"type":"click","button":"left","x":0,"y":0,"epoch":3,"frame":2})", applied, clicked},
      {"no frame while frameless input is allowed", [](InputHost& h) { h.stream().unstamped_input = true; },
       R"({"type":"click","button":"left","x":0,"y":0,"epoch":3})", applied, clicked},
      {"no frame otherwise", nothing, R"({"type":"click","button":"left","x":0,"y":0,"epoch":3})", {}, {}},
      {"a stream that has sent nothing yet",
       [](InputHost& h) {
         h.stream().since.reset();
         h.stream().last_timestamp.reset();
       },
       kClick, {}, {}},
      {"a monitor that is gone", [](InputHost& h) { h.stream().selected = "DISPLAY9"; }, kClick, {}, {}},
      {"\"up\" carries only the epoch and releases the held button",
       [](InputHost& h) { screen::held_buttons().store(screen::kLeftUp); }, R"({"type":"up","epoch":3})", {},
       {"mouse 0x4/0"}},
      {"\"up\" without an epoch releases nothing",
       [](InputHost& h) { screen::held_buttons().store(screen::kLeftUp); }, R"({"type":"up"})", {}, {}},
      {"\"up\" under an old epoch releases nothing",
       [](InputHost& h) { screen::held_buttons().store(screen::kLeftUp); }, R"({"type":"up","epoch":2})", {}, {}},
      {"\"up\" from another operator releases nothing",
       [](InputHost& h) {
         screen::held_buttons().store(screen::kLeftUp);
         h.s().control_holder = "other";
       },
       R"({"type":"up","epoch":3})", {}, {}},
      {"a paste that follows a clipboard sync", nothing,
       R"({"type":"chord","key":"V","ctrl":true,"epoch":3,"frame":12,"syncedPaste":true})", {}, {}},
      {"an unknown type from the holder", nothing, R"({"type":"teleport","epoch":3,"frame":12})", {}, {}},
      {"no type", nothing, R"({"epoch":3,"frame":12})", {}, {}},
      {"the console host without its console link", [](InputHost& h) { h.s().console_host = true; }, kClick, {},
       {}},
      {"paused: input is dropped", [](InputHost& h) { h.s().paused = true; }, kClick, {}, {}},
      {"paused: a request for control is refused", [](InputHost& h) { h.s().paused = true; },
       R"({"type":"request-control"})", {R"({"type":"control-denied"})"}, {}},
      {"paused in the fixture mode: input is answered", [](InputHost& h) {
         h.s().paused = true;
         h.s().fixture = true;
       },
       kClick, {R"({"type":"denied"})"}, {}},
      {"the customer's dialog: no answer to a request", [](InputHost& h) { h.s().local_dialog_open = true; },
       R"({"type":"request-control"})", {}, {}},
      {"the customer's dialog: input is dropped", [](InputHost& h) { h.s().local_dialog_open = true; }, kClick, {},
       {}},
      {"the customer's dialog: pings are answered", [](InputHost& h) { h.s().local_dialog_open = true; },
       R"({"type":"ping","n":7})", {R"({"n":7,"quiet":false,"type":"pong"})"}, {}},
      {"an operator that was not approved", [](InputHost& h) { h.peer("op").approved_name.reset(); },
       R"({"type":"ping","n":7})", {}, {}},
      {"a ping without a usable number", nothing, R"({"type":"ping","n":-1})",
       {R"({"n":null,"quiet":false,"type":"pong"})"}, {}},
      {"a one-step operator's request for control", [](InputHost& h) { h.peer("op").one_step = true; },
       R"({"type":"request-control"})", {}, {}},
      {"the console host refuses a request", [](InputHost& h) {
         h.s().console_host = true;
         h.s().control_holder.reset();
       },
       R"({"type":"request-control"})", {R"({"type":"control-denied"})"}, {}},
      {"fixture: a click from another operator is answered", [](InputHost& h) {
         h.s().fixture = true;
         h.s().control_holder = "other";
       },
       kClick, {R"({"type":"denied"})"}, {}},
      {"fixture: a click on an unsent frame is answered", [](InputHost& h) { h.s().fixture = true; },
       R"({"type":"click","button":"left","x":0,"y":0,"epoch":3,"frame":30})", {R"({"type":"denied"})"}, {}},
      {"fixture: \"up\" is answered and injects nothing",
       [](InputHost& h) {
         h.s().fixture = true;
         screen::held_buttons().store(screen::kLeftUp);
       },
       R"({"type":"up","epoch":3})", {R"({"type":"released"})"}, {}},
      {"fixture: a click says where it would land", [](InputHost& h) { h.s().fixture = true; },
       R"({"type":"click","button":"left","x":1,"y":1,"epoch":3,"frame":12})",
       {R"({"type":"applied","x":319,"y":179})"}, {}},
      {"fixture: a request for control is input", [](InputHost& h) { h.s().fixture = true; },
       R"({"type":"request-control","epoch":3,"frame":12})", {}, {}},
  };
  for (const Row& row : rows) {
    InputHost h;
    h.holder("op", 3);
    row.setup(h);
    h.message(row.message);
    EXPECT_EQ(h.take(), row.replies) << row.name;
    EXPECT_EQ(h.desktop.sent(), row.desktop) << row.name;
  }
}

TEST(HostControlTest, AcceptedInputKeepsTheStreamLivelyAndHoldsFileTransfersBack) {
  InputHost h;
  h.holder("op", 3);
  StreamProfile profile;
  profile.fps = 10;
  h.stream().profile = profile;
  auto encoder = std::make_unique<screen::DisplayEncoder>();
  screen::DisplayEncoder* e = encoder.get();
  h.s().display_encoders.emplace(stream_key("DISPLAY1", profile), std::move(encoder));

  h.message(R"({"type":"move","x":0.5,"y":0.5,"epoch":3,"frame":21})");
  EXPECT_FALSE(e->hold_until);
  h.message(R"({"type":"move","x":0.5,"y":0.5,"epoch":3,"frame":15})");
  ASSERT_TRUE(e->hold_until);
  EXPECT_EQ(*e->hold_until, h.now + 450ms);
}

TEST(HostControlTest, PointerIsShownAtMostEvery120Milliseconds) {
  InputHost h;
  h.s().monitors = {{"LEFT", 1920, 1080, -1920, 0, false}};
  h.stream().selected = "LEFT";
  int window = 0;
  h.s().clipboard_window = &window;
  const std::string at = std::to_string(reinterpret_cast<std::uintptr_t>(&window)) + " ";
  constexpr const char* kMiddle = R"({"type":"pointer","x":0.5,"y":0.5,"frame":12})";

  h.message(kMiddle);
  EXPECT_EQ(h.pointers, std::vector<std::string>{at + "-960,540"});
  h.advance(100ms);
  h.message(kMiddle);
  EXPECT_EQ(h.pointers.size(), 1u);
  h.advance(30ms);
  // Off the monitor, on an unsent frame or without one: dropped, and the limit does not restart.
  for (const char* dropped : {R"({"type":"pointer","x":1.5,"y":0.5,"frame":12})",
                              R"({"type":"pointer","x":0.5,"y":0.5,"frame":30})",
                              R"({"type":"pointer","x":0.5,"y":0.5})", R"({"type":"pointer","x":"0","y":0,"frame":12})"}) {
    h.message(dropped);
    EXPECT_EQ(h.pointers.size(), 1u) << dropped;
  }
  h.message(R"({"type":"pointer","x":0,"y":1,"frame":12})");
  EXPECT_EQ(h.pointers.back(), at + "-1920,1079");
  // The limit is the session's, whoever points; nobody needs control to point.
  h.add_operator("op2", "둘");
  h.s().monitors = {{"DISPLAY1", 320, 180, 0, 0, true}};
  h.advance(119ms);
  h.message(R"({"type":"pointer","x":0,"y":0,"frame":12})", "op2");
  EXPECT_EQ(h.pointers.size(), 2u);
  h.advance(1ms);
  h.s().fixture = true;
  h.message(R"({"type":"pointer","x":0,"y":0,"frame":12})", "op2");
  EXPECT_EQ(h.pointers.size(), 3u);
  EXPECT_EQ(h.take("op2"), Replies{R"({"type":"pointed","x":0,"y":0})"});
  // While paused the pointer is input, and dropped.
  h.s().fixture = false;
  h.s().paused = true;
  h.advance(1s);
  h.message(R"({"type":"pointer","x":0,"y":0,"frame":12})", "op2");
  EXPECT_EQ(h.pointers.size(), 3u);
}

TEST(HostControlTest, RequestsForControl) {
  // A password proof grants at once while nobody holds control and no automatic grant waits.
  {
    InputHost h;
    h.peer("op").password_authenticated = true;
    h.message(R"({"type":"request-control"})");
    EXPECT_EQ(h.s().control_holder, "op");
    EXPECT_EQ(h.take(), Replies{R"({"epoch":1,"type":"granted"})"});
  }
  {
    InputHost h;
    h.add_operator("op2", "둘");
    h.peer("op").password_authenticated = true;
    h.s().control_candidate = "op2";
    h.message(R"({"type":"request-control"})");
    EXPECT_FALSE(h.s().control_holder);
    EXPECT_TRUE(h.peer("op").asks_control);  // the main window asks the customer instead
    EXPECT_EQ(h.take(), Replies{});
  }
  // The operator's own automatic grant is given up for its request.
  {
    InputHost h;
    h.s().control_candidate = "op";
    h.message(R"({"type":"request-control"})");
    EXPECT_FALSE(h.s().control_candidate);
    EXPECT_TRUE(h.peer("op").asks_control);
  }
  // A grant that fails for a password-approved operator ends the handler with its error.
  {
    InputHost h;
    h.peer("op").password_authenticated = true;
    h.failing.insert("op");
    EXPECT_THROW(h.message(R"({"type":"request-control"})"), Error);
    EXPECT_FALSE(h.s().control_holder);
  }
}

// In a console mode the customer answers in a message box, shown off the session task; the
// answer comes back as a command.
TEST(HostControlTest, ConsoleHostAsksTheCustomer) {
  for (const bool yes : {true, false}) {
    InputHost h(false);
    std::string asked;
    h.s().ask_customer = [&asked, yes](const std::string& question) {
      asked = question;
      return yes;
    };
    h.message(R"({"type":"request-control"})");
    auto queued = h.events.recv_blocking();
    ASSERT_TRUE(queued);
    EXPECT_EQ(asked, "상담원 님에게 마우스와 키보드 제어를 허용할까요?");
    h.run(handle_session_event(h.s(), std::move(*queued)));
    if (yes) {
      EXPECT_EQ(h.s().control_holder, "op");
      EXPECT_EQ(h.take(), Replies{R"({"epoch":1,"type":"granted"})"});
    } else {
      EXPECT_FALSE(h.s().control_holder);
      EXPECT_EQ(h.take(), Replies{R"({"type":"control-denied"})"});
    }
  }
  // Yes, but the grant fails: the operator is refused and the console says why.
  InputHost h(false);
  h.s().ask_customer = [](const std::string&) { return true; };
  h.message(R"({"type":"request-control"})");
  auto queued = h.events.recv_blocking();
  ASSERT_TRUE(queued);
  h.s().paused = true;
  h.run(handle_session_event(h.s(), std::move(*queued)));
  EXPECT_FALSE(h.s().control_holder);
  EXPECT_EQ(h.take(), Replies{R"({"type":"control-denied"})"});
  EXPECT_EQ(h.err, std::vector<std::string>{"제어 요청 실패: 승인된 상담원을 선택하세요."});
  // Without a way to ask, the request is refused at once.
  InputHost none(false);
  none.s().ask_customer = nullptr;
  none.message(R"({"type":"request-control"})");
  EXPECT_EQ(none.take(), Replies{R"({"type":"control-denied"})"});
}

TEST(HostControlTest, ClipboardReadyMakesTheHolderTheClipboardPeer) {
  InputHost h;
  h.holder("op", 3);
  h.message(R"({"type":"clipboard-ready","epoch":2})");
  EXPECT_FALSE(h.s().clipboard_peer);
  h.message(R"({"type":"clipboard-ready","epoch":3})");
  EXPECT_EQ(h.s().clipboard_peer, "op");
}

// The installed host's console session: input goes through the console link for the picture the
// operator saw, the worker's answer is awaited, "up" is always let through, and a stale picture or
// an unanswered input is no input.
TEST(HostControlTest, ConsoleLinkInputIsForTheShownPictureAndAwaitsTheWorker) {
  InputHost h;
  h.holder("op", 3);
  h.s().console_host = true;
  auto [frame_tx, frames] = make_watch(console::ConsoleFrame{nullptr, 320, 180, 7, true});
  auto [inputs, input_rx] = console::make_console_input_queue();
  h.s().console_link = console::ConsoleLink{std::move(frames), std::move(inputs), {}};
  h.s().monitors = {screen::Monitor{"CONSOLE-7", 320, 180, 0, 0, true}};
  h.stream().selected = "CONSOLE-7";

  // A worker that answers every input but the one it is told to leave unanswered.
  std::vector<console::Request> seen;
  std::thread worker([&, rx = std::move(input_rx)]() mutable {
    while (auto entry = rx.recv_blocking()) {
      seen.push_back(entry->request);
      if (entry->completion && entry->request.action.value("x", 0.0) != 0.75) {
        entry->completion->try_send(std::monostate{});
      }
    }
  });

  h.message(kClick);
  h.message(R"({"type":"up","epoch":3})");
  h.message(R"({"type":"click","button":"left","x":0,"y":0,"epoch":3})");  // no frame
  h.message(R"({"type":"click","button":"left","x":0,"y":0,"epoch":2,"frame":12})");  // old epoch
  frame_tx.send(console::ConsoleFrame{nullptr, 320, 180, 8, true});  // the picture moved on
  h.message(kClick);
  EXPECT_TRUE(h.desktop.sent().empty());  // nothing reaches this process's desktop

  // An input the worker never answers fails the handler after its time limit.
  h.s().monitors = {screen::Monitor{"CONSOLE-8", 320, 180, 0, 0, true}};
  h.stream().selected = "CONSOLE-8";
  EXPECT_THROW(h.message(R"({"type":"move","x":0.75,"y":0.5,"epoch":3,"frame":13})"), Error);

  h.s().console_link.reset();
  worker.join();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], console::Request::input(7, json::parse(kClick)));
  EXPECT_EQ(seen[1].action, json::parse(R"({"type":"up"})"));
  EXPECT_FALSE(seen[1].action.contains("epoch"));
  EXPECT_EQ(seen[2].generation, 8u);
}

}  // namespace
}  // namespace qb::call
