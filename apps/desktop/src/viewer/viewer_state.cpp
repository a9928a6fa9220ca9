/*
 * Holds the record that the viewer's hooks, painting and commands share, one for each thread, and
 * copies its geometry fields into a PictureView for the placement arithmetic.
 */
#include "viewer/viewer_state.h"

namespace qb::viewer {

ViewerState& viewer_state() {
  // A call from another thread does not reach the viewer's record; it makes and returns a
  // separate, fresh one.
  thread_local ViewerState state;
  return state;
}

std::int32_t viewer_state_field() { return viewer_state().zoom_percent; }

bool viewer_flag() { return !viewer_state().commands.empty(); }

bool push_viewer_event(std::uint16_t command) { return viewer_state().commands.push(command); }

PictureView picture_view(const ViewerState& state, std::int32_t client_width, std::int32_t client_height,
                         bool with_chrome) {
  PictureView view;
  view.client_width = client_width;
  view.client_height = client_height;
  view.strip_width = state.strip_width;
  view.right_reserve = state.right_reserve;
  view.panel_width = state.panel_width;
  view.frame_width = state.frame_width;
  view.frame_height = state.frame_height;
  view.zoom_percent = state.zoom_percent;
  view.pan_x = state.pan_x;
  view.pan_y = state.pan_y;
  view.picture_present = state.picture_present;
  view.panning = state.panning;
  view.with_chrome = with_chrome;
  return view;
}

// Assigns in place, so references from viewer_state() stay valid.
void reset_viewer_state() { viewer_state() = ViewerState{}; }

}  // namespace qb::viewer
