// The viewer thread's shared record: what its window hooks, its painting and its run loop all
// read and write (the picture, the chrome's widths, zoom and pan, pending commands). One per
// viewer thread; nothing of it crosses to another thread.
#pragma once

#include <cstdint>
#include <vector>

#include "viewer/command_ring.h"
#include "viewer/presentation_geometry.h"

namespace qb::viewer {

struct ViewerState {
  std::vector<std::uint32_t> frame;  // 0x00RRGGBB, frame_width x frame_height
  CommandRing commands;
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  std::int32_t strip_width = 0;
  std::int32_t right_reserve = 0;
  std::int32_t panel_width = 0;
  std::int32_t pan_x = 0;
  std::int32_t pan_y = 0;
  bool panning = false;
  std::int32_t pan_point_x = 0;
  std::int32_t pan_point_y = 0;
  std::int32_t zoom_percent = 0;  // 0 fits the picture to the area
  bool picture_present = false;
  bool relayed = false;
  bool badge_hover = false;
  bool local_input = false;
};

// This thread's record, made on first use.
ViewerState& viewer_state();

// The zoom percent (0 = fit).
std::int32_t viewer_state_field();
// Whether a command is pending.
bool viewer_flag();
// Queues a button command unless 32 are pending; false when it was dropped.
bool push_viewer_event(std::uint16_t command);

// The geometry inputs of the current picture for a client area of the given size.
PictureView picture_view(const ViewerState& state, std::int32_t client_width, std::int32_t client_height,
                         bool with_chrome);

// Back to the state of a fresh thread: no picture, no commands, fit, every number 0.
void reset_viewer_state();

}  // namespace qb::viewer
