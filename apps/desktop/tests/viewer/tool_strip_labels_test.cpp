// The tool strip's labels and enabled states as tables.
#include <gtest/gtest.h>

#include "viewer/tool_strip_labels.h"

namespace qb::viewer {
namespace {

// A missing row and a closed channel both keep the request label but disable the button, while a
// pending request wins over either. For a holder, pausing only disables the pass button and leaves
// its label alone.
TEST(ToolStripLabelsTest, ControlButton) {
  const ControlRow holding{true, true, false};
  const ControlRow open{false, true, false};
  const ControlRow one_step{false, true, true};
  struct Case {
    const char* what;
    std::optional<ControlRow> row;
    bool others, requested, paused;
    ButtonState want;
  } cases[] = {
      {"holding alone", holding, false, false, false, {"제어 중", false}},
      {"holding with others", holding, true, false, false, {"조작 넘기기", true}},
      {"holding with others, paused", holding, true, false, true, {"조작 넘기기", false}},
      {"request pending", open, false, true, false, {"승인 대기 중", false}},
      {"paused", open, false, false, true, {"일시정지 중", false}},
      {"one step", one_step, false, false, false, {"참여 중", false}},
      {"may ask", open, false, false, false, {"제어 요청", true}},
      {"channel closed", ControlRow{false, false, false}, false, false, false, {"제어 요청", false}},
      {"no row", std::nullopt, false, false, false, {"제어 요청", false}},
      {"no row, request pending", std::nullopt, false, true, false, {"승인 대기 중", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(control_button(c.row, c.others, c.requested, c.paused), c.want) << c.what;
}

// The number is taken from the text just before the first percent sign, so "12% … 40%" gives 12. A
// leading plus is accepted, but "a37" is not a number. 255 is the largest value shown and 256
// falls back to the plain label. When not busy, the status is ignored.
TEST(ToolStripLabelsTest, TransferButton) {
  struct Case {
    bool busy;
    const char* status;
    const char* label;
  } cases[] = {
      {true, "보내는 중 37% · 2/5", "파일 전송 37%"},
      {true, "보내는 중 +8% 남음", "파일 전송 8%"},
      {true, "37%", "파일 전송 37%"},
      {true, "보내는 중 255%", "파일 전송 255%"},
      {true, "보내는 중 256%", "파일 전송"},
      {true, "보내는 중 a37%", "파일 전송"},
      {true, "보내는 중 %", "파일 전송"},
      {true, "보내는 중", "파일 전송"},
      {true, "보내는 중 12% 그리고 40%", "파일 전송 12%"},
      {false, "보내는 중 37%", "파일 전송"},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer_button_label(c.busy, c.status), c.label) << c.status;
}

TEST(ToolStripLabelsTest, HostStateButtons) {
  HostView host;
  host.items = {{"DISPLAY1", 1920, 1080, 0, 0, true}, {"DISPLAY2", 1280, 1024, 0, 0, false}};
  host.selected = "DISPLAY2";
  // With two monitors the button names the one that is not selected, since a click can only go
  // there.
  EXPECT_EQ(monitor_button_label(host), "모니터 1 보기");
  host.selected = "DISPLAY1";
  EXPECT_EQ(monitor_button_label(host), "모니터 2 보기");
  // From the third monitor on, the label names the selected one and ends in a menu arrow.
  host.items.push_back({"DISPLAY3", 800, 600, 0, 0, false});
  host.selected = "DISPLAY3";
  EXPECT_EQ(monitor_button_label(host), "모니터 3  ▾");
  // A selected id that matches no item gives no label at all.
  host.selected = "DISPLAY9";
  EXPECT_EQ(monitor_button_label(host), std::nullopt);

  // A console host caps the resolution at 1080p, so qualities 2 and 3 lose theirs while 0 stays at
  // 720p. Without a reported quality, the sharp flag picks between 1080p and 720p.
  struct Case {
    std::optional<std::uint8_t> quality;
    bool console, sharp;
    const char* label;
  } cases[] = {
      {0, false, false, "절약 · 720p  ▾"},   {1, false, false, "자동 · 1080p  ▾"},
      {2, false, false, "선명 · 1440p  ▾"},  {3, false, false, "원본 · 4K  ▾"},
      {3, true, false, "원본 · 1080p  ▾"},   {2, true, false, "선명 · 1080p  ▾"},
      {0, true, false, "절약 · 720p  ▾"},    {std::nullopt, false, true, "선명 · 1080p  ▾"},
      {std::nullopt, true, false, "자동 · 720p  ▾"},
  };
  for (const auto& c : cases) {
    HostView h;
    h.quality = c.quality;
    h.console = c.console;
    h.sharp = c.sharp;
    EXPECT_EQ(quality_button_label(h), c.label);
  }

  HostView sharp;
  sharp.quality = 2;
  EXPECT_EQ(sharp_button_label(sharp), "자동으로");
  // Only quality 2 offers the way back to automatic; another value or none offers sharp.
  sharp.quality = 1;
  EXPECT_EQ(sharp_button_label(sharp), "선명하게");
  EXPECT_EQ(sharp_button_label(std::nullopt), "선명하게");
  EXPECT_EQ(diagnostics_button_label(true), "연결 진단 · TURN 중계 중");
  EXPECT_EQ(diagnostics_button_label(false), "연결 진단");
  EXPECT_EQ(customer_window_label(true), "고객 창 복원");
  EXPECT_EQ(customer_window_label(false), "고객 창 최소화");
}

}  // namespace
}  // namespace qb::viewer
