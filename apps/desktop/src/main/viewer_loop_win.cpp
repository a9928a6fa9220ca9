/*
 * Runs the operator's window for one video stream on a single thread, showing the host's screen
 * and sending the operator's input and commands back. Each turn of `run_viewer` applies the
 * published host state, decodes the queued frames, decides whether the picture may show, presents
 * it or waits briefly, pumps window messages, and then takes at most one command before handling
 * input. `Loop` holds the state these steps share, so a command can leave a request that a later
 * turn finishes. Results leave as session events, or as messages posted to the main window.
 * Without a main window the strip, the panel and full screen are skipped. The order matters:
 * menus, titles and input stamps rely on the host state and the decoding result of the same turn.
 */
#include "main/viewer_loop_win.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/error.h"
#include "base/wide_string.h"
#include "call/display_list.h"
#include "main/viewer_notes_win.h"
#include "main/viewer_panel_sync.h"
#include "profile/show_notes.h"
#include "ui/native/control_text_win.h"
#include "ui/native/error_box_win.h"
#include "ui/native/fonts_win.h"
#include "viewer/dpi_scale.h"
#include "viewer/input/input_capture_win.h"
#include "viewer/run_loop_rules.h"
#include "viewer/side_panel_layout.h"
#include "viewer/tool_strip_labels.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_controls_win.h"
#include "viewer/viewer_state.h"
#include "viewer/viewer_window_win.h"
#include "viewer/vp8_decoding.h"

namespace qb::main {
namespace {

using Clock = std::chrono::steady_clock;
namespace command = viewer::command;

// The host's state as the menus and the title use it, none while the session has published none
// or the list does not read.
std::optional<viewer::HostView> host_view(const ViewerDisplay& display) {
  // A default-constructed json value is null, so this is also the answer for a `ViewerDisplay`
  // nobody has filled in yet.
  if (display.display_list.is_null()) return std::nullopt;
  try {
    const call::DisplayList list = call::read_display_list(display.display_list);
    viewer::HostView view;
    view.items = list.items;
    view.selected = list.selected;
    view.since = list.since;
    // An absent quality stays absent rather than becoming 0: the turn loop sends its visibility
    // message only when the host reports one.
    if (list.quality) view.quality = static_cast<std::uint8_t>(*list.quality);
    if (list.video) view.video = viewer::VideoSummary{list.video->width, list.video->height, list.video->kbps, list.video->fps};
    view.paused = list.paused;
    view.sharp = list.sharp;
    view.tools = list.tools;
    view.console = list.console;
    view.support_minimized = list.support_minimized;
    return view;
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Takes the frame by value and moves its data on, so the caller gives the frame up.
viewer::EncodedFrame encoded(rtc::ReceivedFrame frame) {
  return {std::move(frame.data), frame.rtp_timestamp, frame.ssrc, frame.lost};
}

// `focus_control` is not compared. Code that needs a layout applied although these fields are
// equal has to reset `last_layout` first.
bool same_layout(const viewer::SidePanelLayout& a, const viewer::SidePanelLayout& b) {
  return a.panel_width == b.panel_width && a.strip_width == b.strip_width && a.right_reserve == b.right_reserve &&
         a.compact == b.compact && a.strip == b.strip && a.panel == b.panel &&
         a.strip_handle_text == b.strip_handle_text && a.panel_handle_text == b.panel_handle_text && a.title == b.title;
}

// Where the operator's translated input goes: input events wait for room in the session queue,
// the pointer and the command words do not.
class SessionInput final : public viewer::InputSender {
 public:
  // Keeps a reference to the queue's sending end, which must outlive this object.
  SessionInput(SessionSender& events, HWND main_window) : events_(events), main_window_(main_window) {}
  // Blocks the viewer thread while the queue is full: decoding and painting pause too, but a press
  // or release is not skipped for want of room.
  void input(nlohmann::json message) override {
    call::SessionEvent entry = call::event::ViewerInput{std::move(message)};
    events_.send_blocking(std::move(entry));
  }
  // With a full queue this position is simply lost, and the next movement brings a newer one. It
  // travels as a `ViewerRequest`, not as a `ViewerInput`.
  void pointer(nlohmann::json message) override {
    call::SessionEvent entry = call::event::ViewerRequest{std::move(message)};
    events_.try_send(std::move(entry));
  }
  void command(std::string word) override {
    call::SessionEvent entry = call::event::Command{std::move(word)};
    events_.try_send(std::move(entry));
  }
  void send_file() override {
    // With a main window the request is posted there and this thread does not wait for it; without
    // one the session gets the word "send" instead.
    if (main_window_ != nullptr) {
      PostMessageW(main_window_, viewer::kMainCommandMessage, kSendFileCommand, 0);
    } else {
      command("send");
    }
  }

 private:
  static constexpr WPARAM kSendFileCommand = 139;
  SessionSender& events_;
  HWND main_window_;
};

// A menu that DestroyMenu frees unless it was handed to a menu bar or another menu.
struct MenuBar {
  HMENU bar = nullptr;
  // Once attached, both pop-ups belong to `bar` and are destroyed with it; the handles stay here
  // so that entries can be ticked or replaced.
  HMENU monitors = nullptr;
  HMENU tools = nullptr;
};

// The caller owns the returned menu until it attaches it to another menu or destroys it.
HMENU make_menu(const std::vector<viewer::MenuItem>& items) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) throw Error::from_os("화면 설정을 열 수 없습니다.", GetLastError());
  for (const auto& item : items) AppendMenuW(menu, MF_STRING, item.command, widen(item.label).c_str());
  return menu;
}

// The viewer's state for one stream, with the pieces of the main-window case.
struct Loop {
  // The window, title, stream, queue and snapshot are kept by reference, so they must outlive the
  // loop. `title` is the caller's string: a new base title taken from the session is written
  // through to it.
  Loop(viewer::FrameWindow& w, std::string& t, ViewerHandover& s, SessionSender& e, HWND main,
       std::optional<WatchReceiver<call::SessionSnapshot>>& snap, Clock::time_point now)
      : window(w),
        title(t),
        stream(s),
        events(e),
        main_window(main),
        snapshot(snap),
        input_sender(e, main),
        decoding(viewer::create_decoding_state(now)) {}

  viewer::FrameWindow& window;
  std::string& title;
  ViewerHandover& stream;
  SessionSender& events;
  HWND main_window = nullptr;
  std::optional<WatchReceiver<call::SessionSnapshot>>& snapshot;
  bool sync_forced = true;  // the host's state changed since the last sync
  SessionInput input_sender;
  viewer::PointerState pointer;
  bool pointing = false;  // the pointing tool is armed
  std::optional<std::uint64_t> input_epoch;  // the epoch input was last stamped with
  std::optional<bool> customer_minimised;
  ui::ViewerNote note;  // the notes tab, once the session names its contact

  viewer::DecodingState decoding;
  // The frame that came with the hand-over. It was taken off the queue before the queue was passed
  // on, so it has to be decoded or dropped ahead of anything still queued.
  std::optional<rtc::ReceivedFrame> first;
  // Shared by the automatic requests and the refresh command, so each counts towards the other's
  // spacing.
  std::optional<Clock::time_point> last_keyframe_request_at;
  // The minimised state the session queue last accepted; it stays unchanged when a send fails,
  // which makes the next turn try again.
  bool last_hidden_sent = false;
  bool was_minimised = false;
  // Set while keys or buttons may still be down from before the stream began or before the window
  // was minimised or restored. Input stays off until a turn finds them released.
  bool suppress_input = false;
  ViewerDisplay display;
  std::optional<viewer::HostView> host;  // the state the menus and title were last built from
  bool applied_any = false;
  // The monitor id asked for but not yet reported as selected; `apply_display` clears it.
  std::optional<std::string> pending_switch;
  bool show_flag = false;
  std::uint32_t shown_timestamp = 0;
  // False forces the next turn to present even when no new image was decoded.
  bool presented = false;
  bool first_shown_posted = false;
  std::optional<viewer::WindowRequest> window_request;
  MenuBar menus;
  std::vector<std::uint32_t> spare;  // the buffer present_frame gave back

  // Chrome of the main-window case.
  viewer::SlideAnimation strip;
  viewer::SlideAnimation panel;
  viewer::PanelTab tab = viewer::PanelTab::notes;
  // The layout last applied to the controls; resetting it makes the next `layout()` apply its
  // result even when nothing seems to have moved.
  std::optional<viewer::SidePanelLayout> last_layout;
  bool focus_request = false;  // the panel's tab control takes the focus once the panel shows
  ui::FontSet fonts;  // the chrome's fonts, made for fonts_dpi
  std::uint32_t fonts_dpi = 0;
  // Full screen, with what it replaced.
  struct FullScreen {
    bool on = false;
    HMENU menu = nullptr;
    LONG_PTR style = 0;
    WINDOWPLACEMENT placement{};
    // Where the strip was heading before full screen hid it, so that leaving brings it back only
    // if it was out.
    bool strip_shown = false;
  } full_screen;

  HWND hwnd() const { return window.hwnd(); }
  bool with_chrome() const { return main_window != nullptr; }
  bool controlling() const { return display.control_active; }
  // Says whether input may be tied to the picture: it must be showing, the decoder in sync, and no
  // old key or button still held back.
  bool picture_live() const { return show_flag && decoding.synced && !suppress_input; }

  void send_message(nlohmann::json message) {
    call::SessionEvent entry = call::event::ViewerRequest{std::move(message)};
    events.try_send(std::move(entry));
  }
  bool try_send(call::SessionEvent entry) { return events.try_send(std::move(entry)) == SendStatus::Ok; }

  void set_title(const std::string& text) { window.set_title(text); }

  // No epoch without control. A comparison with `input_epoch` therefore notices gaining control,
  // losing it and a new epoch alike.
  std::optional<std::uint64_t> control_epoch() const {
    return controlling() ? std::optional<std::uint64_t>(display.epoch) : std::nullopt;
  }

  // Input was interrupted: a held button is let go of and the queue dropped.
  void reset_input() {
    viewer::send_input_reset(pointer, control_epoch(), input_sender);
    viewer::clear_viewer_field();
  }

  // A client point as fractions of the picture the operator sees.
  std::optional<viewer::Fraction> map_point(std::int32_t x, std::int32_t y) const {
    RECT client{};
    GetClientRect(hwnd(), &client);
    viewer::PictureView view;
    // With chrome the strip and panel take part of the client area, so the picture's place comes
    // from the shared viewer state; otherwise the view is built from the whole client area and the
    // decoder's frame size.
    if (with_chrome()) {
      view = viewer::picture_view(viewer::viewer_state(), client.right, client.bottom, true);
    } else {
      view.client_width = client.right;
      view.client_height = client.bottom;
      view.frame_width = decoding.width;
      view.frame_height = decoding.height;
      view.picture_present = show_flag;
    }
    return viewer::map_to_remote(view, static_cast<float>(x), static_cast<float>(y));
  }

  // Once per turn: the queued input goes to the host while the window really has the operator's
  // input; otherwise it is dropped and a held button let go of.
  void run_input(bool ran_command, Clock::time_point now) {
    // For example, going from epoch 4 to 5, or from 4 to no control, resets the pointer state and
    // the queue, so events gathered under the old epoch are not stamped with the new one.
    if (control_epoch() != input_epoch) {
      reset_input();
      input_epoch = control_epoch();
    }
    // `GetActiveWindow` answers for the calling thread, so it is null while another program is in
    // front. With chrome the focus must also be on the viewer window itself, which keeps text
    // typed into a panel control on this PC. A turn that ran a command drops its input as well.
    const bool gate = !ran_command && GetActiveWindow() == hwnd() && (!with_chrome() || GetFocus() == hwnd()) &&
                      !viewer::viewer_state().local_input;
    if (!gate) {
      reset_input();
      return;
    }
    // The exchange leaves an empty queue behind, so each event is translated in one turn only.
    std::vector<viewer::InputEvent> events = std::exchange(viewer::viewer_input_capture().queue, {});
    viewer::InputTurn turn;
    // The timestamp names the frame the operator was looking at. It is left out while no live
    // picture shows, even if the epoch is known.
    turn.stamps = {control_epoch(), picture_live() ? std::optional<std::uint32_t>(decoding.last_frame_timestamp)
                                                   : std::nullopt};
    turn.tools = host && host->tools;
    turn.console = host && host->console;
    turn.pointing = pointing;
    turn.map = [this](std::int32_t x, std::int32_t y) { return map_point(x, y); };
    turn.now = now;
    // A true result puts the plain title back, replacing the pointing title. `pointing` is then
    // copied back because the translation may have disarmed the tool.
    if (viewer::translate_input(std::move(events), pointer, turn, input_sender)) set_title(title);
    pointing = turn.pointing;
  }

  // Called every turn, because the slide values change with time. Equal results stop at the
  // `same_layout` check, so a window at rest does not touch its controls.
  void layout() {
    if (!with_chrome()) return;
    RECT client{};
    GetClientRect(hwnd(), &client);
    const auto now = Clock::now();
    viewer::SidePanelInput input;
    input.client_width = client.right;
    input.client_height = client.bottom;
    input.dpi = GetDpiForWindow(hwnd());
    const std::uint32_t dpi = static_cast<std::uint32_t>(viewer::effective_dpi(input.dpi));
    if (dpi != fonts_dpi) {
      // The controls take the new fonts before the old ones are deleted.
      ui::FontSet fresh = ui::create_fonts(dpi);
      viewer::apply_viewer_fonts(hwnd(), fresh);
      fonts = std::move(fresh);
      fonts_dpi = dpi;
      // New fonts need the controls placed again even if the geometry comes out the same.
      last_layout.reset();
    }
    // Done before the slide values are read, so the geometry below already works with the strip's
    // new target.
    if (viewer::narrow_window_hides_strip(input.client_width, input.dpi, panel.target, strip.target)) {
      viewer::retarget_slide(strip, false, now);
    }
    // The value is where the slide stands now and the target is where it is heading; during an
    // animation the two differ, and the geometry needs both.
    input.strip_value = viewer::slide_value(strip, now);
    input.panel_value = viewer::slide_value(panel, now);
    input.strip_shown = strip.target;
    input.panel_open = panel.target;
    input.monitor_count = host ? static_cast<std::uint32_t>(host->items.size()) : 0;
    input.customer_window_known = customer_minimised.has_value();
    input.tab = tab;
    const viewer::SidePanelLayout placed = viewer::side_panel_geometry(input);
    if (last_layout && same_layout(*last_layout, placed)) return;
    last_layout = placed;
    viewer::apply_control_layout(hwnd(), placed);
    viewer::ViewerState& state = viewer::viewer_state();
    state.strip_width = placed.strip_width;
    state.panel_width = placed.panel_width;
    state.right_reserve = placed.right_reserve;
    state.badge_hover = false;
    // The request stays pending while the panel still has no width, and is cleared once used so
    // that later layouts do not pull the focus back.
    if (placed.panel_width > 0 && focus_request) {
      SetFocus(GetDlgItem(hwnd(), placed.focus_control));
      focus_request = false;
    }
    InvalidateRect(hwnd(), nullptr, FALSE);
  }

  // Needs `host` to be set. The first call creates the bar and later calls swap the monitor pop-up
  // at position 0, so the tools pop-up keeps its place.
  void build_monitor_menu() {
    HMENU fresh = make_menu(viewer::monitor_menu_items(*host));
    if (menus.bar == nullptr) {
      menus.bar = CreateMenu();
      if (menus.bar == nullptr) {
        // Nothing owns the new pop-up yet, so it has to be destroyed here before the throw.
        DestroyMenu(fresh);
        throw Error::from_os("화면 설정을 열 수 없습니다.", GetLastError());
      }
      AppendMenuW(menus.bar, MF_POPUP, reinterpret_cast<UINT_PTR>(fresh), widen("모니터 선택").c_str());
    } else {
      ModifyMenuW(menus.bar, 0, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(fresh),
                  widen("모니터 선택").c_str());
      DestroyMenu(menus.monitors);
    }
    menus.monitors = fresh;
    if (menus.tools == nullptr) {
      menus.tools = make_menu(viewer::tool_menu_items(*host, with_chrome()));
      AppendMenuW(menus.bar, MF_POPUP, reinterpret_cast<UINT_PTR>(menus.tools), widen("상담 도구").c_str());
    }
    if (full_screen.on) {
      full_screen.menu = menus.bar;  // shown again when full screen ends
    } else if (GetMenu(hwnd()) != menus.bar) {
      SetMenu(hwnd(), menus.bar);
    }
    // Windows does not repaint a menu bar by itself when its menu changes after the window was
    // created.
    DrawMenuBar(hwnd());
  }

  // Either direction replaces style, menu and placement together. The layout is forgotten first,
  // so the caller's `layout()` fits the controls to the new client size.
  void toggle_full_screen(Clock::time_point now) {
    FullScreen& fs = full_screen;
    last_layout.reset();
    if (fs.on) {
      fs.on = false;
      if (strip.target != fs.strip_shown) viewer::retarget_slide(strip, fs.strip_shown, now);
      // Style and menu go back before the placement. The last call moves nothing; its
      // SWP_FRAMECHANGED makes Windows recalculate the frame for the restored style.
      SetWindowLongPtrW(hwnd(), GWL_STYLE, fs.style);
      SetMenu(hwnd(), fs.menu);
      SetWindowPlacement(hwnd(), &fs.placement);
      SetWindowPos(hwnd(), nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
      return;
    }
    fs.strip_shown = strip.target;
    if (strip.target) viewer::retarget_slide(strip, false, now);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    WINDOWPLACEMENT placement{};
    // `GetWindowPlacement` requires the length to be filled in beforehand.
    placement.length = sizeof placement;
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd(), MONITOR_DEFAULTTONEAREST), &monitor) ||
        !GetWindowPlacement(hwnd(), &placement))
      return;
    // Set only after both queries succeeded, so the saved values are complete whenever `on` is
    // true.
    fs.on = true;
    fs.menu = GetMenu(hwnd());
    fs.style = GetWindowLongPtrW(hwnd(), GWL_STYLE);
    fs.placement = placement;
    // Style and placement were saved before this restore, so a maximised window comes back
    // maximised when full screen ends.
    if (IsZoomed(hwnd())) ShowWindow(hwnd(), SW_RESTORE);
    SetMenu(hwnd(), nullptr);
    // Without caption, system menu, sizing frame and the minimise and maximise boxes.
    SetWindowLongPtrW(hwnd(), GWL_STYLE, fs.style & static_cast<LONG_PTR>(0xFF30FFFF));
    // `rcMonitor` is the whole monitor, including the taskbar's area, which the work area would
    // leave out.
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(hwnd(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER);
  }

  // F11 while the viewer is the active window, Escape while full screen and without control
  // (with control it is the host's key): true when full screen was toggled.
  bool full_screen_keys(Clock::time_point now) {
    // Checked first, so a key pressed in another window does not toggle anything here.
    if (!with_chrome() || GetActiveWindow() != hwnd()) return false;
    const bool toggle = window.key_pressed(VK_F11) ||
                        (full_screen.on && !controlling() && window.key_pressed(VK_ESCAPE));
    if (!toggle) return false;
    toggle_full_screen(now);
    layout();
    return true;
  }

  // The strip buttons that follow the host's state.
  void sync_strip_with_host() {
    if (!with_chrome()) return;
    const HWND w = hwnd();
    viewer::set_control_enabled(w, command::kSharpToggle, host.has_value());
    viewer::set_control_text(w, command::kSharpToggle, viewer::sharp_button_label(host));
    const std::size_t count = host ? host->items.size() : 0;
    // With one monitor there is nothing to switch to.
    viewer::set_control_enabled(w, command::kMonitorButton, count > 1);
    viewer::set_control_enabled(w, command::kQualityButton, host.has_value());
    // Without a host state the monitor and quality buttons keep their last text but are already
    // disabled.
    if (!host) return;
    if (auto label = viewer::monitor_button_label(*host)) viewer::set_control_text(w, command::kMonitorButton, *label);
    viewer::set_control_text(w, command::kQualityButton, viewer::quality_button_label(*host));
    const auto position = viewer::selected_position(*host);
    // Buttons 1031 to 1033 stand for monitors 1 to 3 and work only when there are exactly three.
    // With monitor 2 selected, i = 1 gives 1032, where i + 1 equals the position, so that button
    // is disabled while 1031 and 1033 stay enabled. With no selected position all three are
    // enabled.
    for (std::uint16_t i = 0; i < 3; ++i) {
      viewer::set_control_enabled(w, static_cast<std::uint16_t>(1031 + i), count == 3 && position != i + 1u);
    }
  }

  // The strip and panel follow the session's snapshot and the host's state.
  void sync_with_session() {
    if (!with_chrome() || !snapshot || snapshot->senders_gone()) return;
    // The snapshot may be unchanged while the host's state is new; `apply_display` sets
    // `sync_forced` for that case.
    if (!snapshot->has_changed() && !sync_forced) return;
    sync_forced = false;
    const call::SessionSnapshot current = snapshot->borrow_and_update();
    const HWND w = hwnd();
    bool open_notes = false;
    // Loads the note when the session first names its contact. Once `note.target` is set, later
    // snapshots do not load it again and so cannot replace text being edited.
    if (current.contact_label && !note.target) {
      load_viewer_notes(w, note, current.contact_label);
      open_notes = note.target && profile::show_notes_requested();
    }
    const PanelSync sync = panel_sync(current, host, controlling(), note.target != nullptr);
    for (const auto& [id, text] : sync.texts) viewer::set_control_text(w, id, text);
    for (const auto& [id, enabled] : sync.enabled) viewer::set_control_enabled(w, id, enabled);
    if (sync.base_title && *sync.base_title != title) {
      title = *sync.base_title;
      set_title(title);
    }
    bool relayout = false;
    if (open_notes && !panel.target) {
      viewer::retarget_slide(panel, true, Clock::now());
      relayout = true;
    }
    // Both sides are optional, so learning the state for the first time counts as a change. That
    // matters to the layout, which asks whether the state is known at all.
    if (sync.customer_minimised != customer_minimised) {
      customer_minimised = sync.customer_minimised;
      viewer::set_control_text(w, command::kCustomerWindow, viewer::customer_window_label(customer_minimised.value_or(false)));
      relayout = true;
    }
    viewer::ViewerState& state = viewer::viewer_state();
    if (state.relayed != sync.relayed) {
      state.relayed = sync.relayed;
      relayout = true;
    }
    if (relayout) {
      // The forced layout is needed because `same_layout` knows nothing of the state that changed
      // here.
      last_layout.reset();
      layout();
    }
  }

  // The menu is taken off an open window before it is destroyed, so the window is not left showing
  // a dead handle.
  void drop_menus() {
    if (menus.bar == nullptr) return;
    if (window.is_open() && GetMenu(hwnd()) == menus.bar) SetMenu(hwnd(), nullptr);
    DestroyMenu(menus.bar);  // with its two pop-ups
    menus = {};
    // Discards a choice made from the old menus, so the next stream does not run it as its own
    // command.
    window.take_menu_choice();
  }

  // Marks the published state as seen, then brings `host`, menus, title and strip into line with
  // it. `sync_with_session` follows later in the same turn.
  void apply_display() {
    display = stream.display.borrow_and_update();
    std::optional<viewer::HostView> fresh = host_view(display);
    if (fresh) {
      // The monitor menu is rebuilt only when the list differs or no bar exists; a mere change of
      // selection just moves the radio mark below.
      if (!applied_any || !host || fresh->items != host->items || menus.bar == nullptr) {
        // Assigned before the call because `build_monitor_menu` reads `*host`.
        host = fresh;
        build_monitor_menu();
      }
      host = fresh;
      if (const auto position = viewer::selected_position(*host); position && menus.monitors != nullptr) {
        // Monitor entries carry commands 1 to the number of monitors. With three monitors and the
        // second selected, the range is 1 to 3 and the mark goes to 2, clearing the others.
        CheckMenuRadioItem(menus.monitors, 1, static_cast<UINT>(host->items.size()), static_cast<UINT>(*position),
                           MF_BYCOMMAND);
      }
      if (pending_switch) {
        // A switch ends when the host reports the wanted monitor as selected or no longer lists
        // it. Without the second case, unplugging that monitor would leave the switching title up
        // for good.
        const bool arrived = host->selected == *pending_switch;
        const bool gone = std::none_of(host->items.begin(), host->items.end(),
                                       [&](const screen::Monitor& m) { return m.id == *pending_switch; });
        if (arrived || gone) pending_switch.reset();
      }
      if (pending_switch) {
        set_title(viewer::switching_title(title));
      } else if (auto text = viewer::host_title(title, *host)) {
        set_title(*text);
      }
    } else {
      // The menus stay in place, but commands that need the host's state check `host` and do
      // nothing until a readable list arrives.
      host.reset();
    }
    applied_any = true;
    sync_forced = true;
    sync_strip_with_host();
  }

  void select_monitor(std::size_t position) {
    // Positions count from 1, so the 0 of a dismissed pop-up is turned away here.
    if (!host || position < 1 || position > host->items.size()) return;
    const std::string& id = host->items[position - 1].id;
    if (id == host->selected) return;
    // Title and pending switch change only after the queue took the event; otherwise the window
    // would announce a switch that was never requested.
    if (!try_send(call::event::SelectMonitor{id})) return;
    pending_switch = id;
    set_title(viewer::switching_title(title));
  }

  void quality_command(std::uint16_t command_id) {
    // Commands without a matching item for this host send nothing.
    if (!host) return;
    if (const auto item = viewer::find_quality_item(*host, command_id)) send_message(viewer::quality_message(item->preset));
  }

  void request_keyframe(Clock::time_point now) {
    // Refuses requests that follow the last one too closely, so repeated refresh commands do not
    // flood the host.
    if (!viewer::keyframe_request_allowed(decoding.last_ssrc, last_keyframe_request_at, now)) return;
    call::SessionEvent entry = call::event::KeyframeRequest{decoding.last_ssrc};
    events.try_send(std::move(entry));
    last_keyframe_request_at = now;
  }

  // Opens a pop-up at the button's lower left, returns the chosen command (0 for none).
  UINT track_popup(HMENU menu, std::uint16_t button) {
    // Takes ownership of `menu` and destroys it, so callers must pass a pop-up made for this one
    // use. `TrackPopupMenu` returns only when the menu closes; the turn waits meanwhile and
    // arriving frames stay queued.
    RECT at{};
    if (HWND control = GetDlgItem(hwnd(), button)) {
      GetWindowRect(control, &at);
    } else {
      // Without such a button, as in a window with no chrome, the pop-up opens at the mouse
      // pointer.
      POINT p{};
      GetCursorPos(&p);
      at = {p.x, p.y, p.x, p.y};
    }
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, at.left, at.bottom, 0, hwnd(), nullptr));
    DestroyMenu(menu);
    return chosen;
  }

  // The panel's commands store the note first; a note that cannot be stored stops the command.
  static bool saves_note_first(std::uint16_t id) {
    switch (id) {
      case command::kDiagnostics: case command::kFiles: case command::kNotes: case command::kPanelHandle:
      case command::kSaveNotes: case command::kNewSupportWindow:
      case 276: case 139: case 140: case 141: case 194: case 203: case 204: case 269:
        return true;
      default:
        return false;
    }
  }

  void run_command(std::uint16_t id, Clock::time_point now) {
    // Storing the note comes before the switch so that a failure can stop the command: the panel
    // does not close and the main window is not told anything while the text is unsaved.
    if (with_chrome() && saves_note_first(id)) {
      try {
        save_session_note(hwnd(), note);
      } catch (const Error& e) {
        ui::set_control_text(hwnd(), 103, e.message());
        // The save command shows its failure only in the control; for other commands a box also
        // explains why nothing happened.
        if (id != command::kSaveNotes) ui::show_error_box(e.message());
        layout();
        return;
      }
    }
    switch (id) {
      case command::kSaveNotes:
        // The note was already stored above.
        return;
      case command::kEndSupport:
        // Not among the `saves_note_first` commands, so it stores the note itself. On failure the
        // connection stays up and the text can still be rescued.
        try {
          save_session_note(hwnd(), note);
        } catch (const Error& e) {
          ui::show_error_box(e.message());
          return;
        }
        // Only asks the main window to stop; this loop keeps turning until its end check sees the
        // session or the window gone.
        PostMessageW(main_window, viewer::kMainCommandMessage, command::kStopConnection, 0);
        return;
      case command::kDiagnostics:
      case command::kFiles:
      case command::kNotes:
      case command::kPanelHandle:
      case 276: {
        if (!with_chrome()) return;
        // The panel takes the keyboard: typed keys stay on this PC.
        viewer::viewer_state().local_input = true;
        SetPropW(hwnd(), viewer::kLocalInputProperty, hwnd());
        bool open = panel.target;
        // The handle toggles, 276 closes, and the remaining commands open the panel on their own
        // tab, their ids doubling as `PanelTab` values.
        if (id == command::kPanelHandle) {
          open = !open;
        } else if (id == 276) {
          open = false;
        } else {
          tab = static_cast<viewer::PanelTab>(id);
          open = true;
        }
        // Retargeting only on a real change keeps a slide already under way from starting over.
        if (open != panel.target) viewer::retarget_slide(panel, open, now);
        if (tab == viewer::PanelTab::notes && note.target) {
          // Only a preference for the next session: a failure to store it changes nothing now.
          try {
            profile::set_show_notes(open);
          } catch (const Error&) {
          }
        }
        focus_request = open;
        last_layout.reset();
        layout();
        return;
      }
      case 194:
        if (!with_chrome()) return;
        try {
          ui::copy_text_to_clipboard(hwnd(), ui::get_control_text(GetDlgItem(hwnd(), 193)));
        } catch (const Error& e) {
          ui::show_error_box(e.message());
        }
        return;
      case command::kNewSupportWindow:
      case 139:
      case 140:
      case 141:
      case 203:
      case 204:
      case 269:
        // These belong to the main window and are passed on under the same id, after the note was
        // stored above.
        if (with_chrome()) PostMessageW(main_window, viewer::kMainCommandMessage, id, 0);
        return;
      case command::kStripHandle: {
        if (!with_chrome()) return;
        RECT client{};
        GetClientRect(hwnd(), &client);
        const bool expand = !strip.target;
        // `layout()` weighs the strip's and the panel's targets against the window width, so in a
        // narrow window the panel is dealt with before the strip is sent out.
        if (expand && client.right < viewer::scale_length(564, GetDpiForWindow(hwnd()))) viewer::ease_out_step(panel, now);
        viewer::retarget_slide(strip, expand, now);
        layout();
        return;
      }
      case command::kFullScreen:
        if (!with_chrome()) return;
        toggle_full_screen(now);
        layout();
        return;
      case 1031:
      case 1032:
      case 1033:
        // For example, 1032 - 1030 gives position 2.
        if (host && host->items.size() == 3) select_monitor(id - 1030u);
        return;
      case command::kSharpToggle:
        if (host) quality_command(viewer::sharp_toggle_target(*host));
        return;
      case command::kMonitorButton: {
        if (!host) return;
        // With two monitors no pop-up is needed: `select_monitor` ignores the one already
        // selected, which leaves the other.
        if (host->items.size() == 2) {
          std::size_t cursor = 0;
          const viewer::RunEnd end = viewer::find_run_end(host->items, cursor, host->selected);
          if (end.found) select_monitor(end.count + 1);
          return;
        }
        HMENU menu = make_menu(viewer::monitor_menu_items(*host));
        if (const auto position = viewer::selected_position(*host)) {
          CheckMenuItem(menu, static_cast<UINT>(*position), MF_BYCOMMAND | MF_CHECKED);
        }
        // A dismissed pop-up yields 0, which `select_monitor` rejects.
        select_monitor(track_popup(menu, id));
        return;
      }
      case command::kQualityButton: {
        if (!host) return;
        HMENU menu = CreatePopupMenu();
        if (menu == nullptr) throw Error::from_os("화면 설정을 열 수 없습니다.", GetLastError());
        for (const auto& item : viewer::quality_table(*host)) {
          const UINT flags = MF_STRING | (viewer::quality_item_checked(*host, item) ? MF_CHECKED : 0u);
          AppendMenuW(menu, flags, item.command, widen(item.label).c_str());
        }
        quality_command(static_cast<std::uint16_t>(track_popup(menu, id)));
        return;
      }
      case command::kZoomButton: {
        if (!host) return;
        HMENU menu = CreatePopupMenu();
        if (menu == nullptr) throw Error::from_os("화면 설정을 열 수 없습니다.", GetLastError());
        for (const auto& entry : viewer::kZoomTable) {
          const UINT flags = MF_STRING | (entry.percent == viewer::viewer_state_field() ? MF_CHECKED : 0u);
          AppendMenuW(menu, flags, entry.command, widen(entry.label).c_str());
        }
        // A greyed entry cannot be chosen; it only tells the operator that a zoomed picture is
        // dragged with the wheel button held.
        AppendMenuW(menu, MF_STRING | MF_GRAYED, 0, widen("확대 시 휠 버튼을 누른 채 드래그").c_str());
        viewer::apply_zoom_command(hwnd(), static_cast<std::uint16_t>(track_popup(menu, id)));
        return;
      }
      case command::kQualityAuto:
      case command::kQualitySharp:
      case command::kQualityEco:
      case command::kQualityOriginal:
        quality_command(id);
        return;
      case command::kRefresh:
        request_keyframe(now);
        return;
      case command::kPointing:
        // Only arms the tool. `run_input` passes the flag to the translation in later turns and
        // takes the result back.
        pointing = true;
        set_title(viewer::pointing_title(title));
        return;
      case command::kSecureAttention:
        // The message carries the timestamp of the visible frame, so it is not sent while no live
        // picture shows.
        if (host && host->console && picture_live()) {
          call::SessionEvent entry = call::event::ViewerInput{
              viewer::secure_attention_message(decoding.last_frame_timestamp, display.epoch)};
          events.try_send(std::move(entry));
        }
        return;
      case command::kCustomerWindow:
        if (host && !host->console && !host->paused && host->support_minimized && controlling()) {
          // Only records the wish, for the opposite of the current state, with up to 3 attempts
          // and due at once. `run_window_request` sends it in a following turn and gives up if the
          // epoch has changed.
          window_request = viewer::WindowRequest{now, display.epoch, !*host->support_minimized, 3};
        }
        return;
      case command::kControl: {
        std::vector<std::pair<std::string, std::string>> others;
        if (with_chrome() && snapshot) others = snapshot->get().others;
        std::string word = "request";
        // With no other operator listed the word is "request". Otherwise the pop-up picks who
        // receives control: choosing entry 2 reads `others[1]` and sends "pass " followed by its
        // first member.
        if (!others.empty()) {
          HMENU menu = CreatePopupMenu();
          if (menu == nullptr) return;
          for (std::size_t i = 0; i < others.size(); ++i) {
            AppendMenuW(menu, MF_STRING, i + 1, widen(viewer::pass_item_label(others[i].second, others[i].first)).c_str());
          }
          const UINT chosen = track_popup(menu, id);
          // A dismissed pop-up returns 0 and sends nothing at all, not even the plain request.
          if (chosen == 0 || chosen > others.size()) return;
          word = "pass " + others[chosen - 1].first;
        }
        call::SessionEvent entry = call::event::Command{word};
        events.try_send(std::move(entry));
        return;
      }
      default:
        // The menu bar's monitor entries arrive here, since their commands are the positions
        // themselves; other ids are tried as zoom commands.
        if (host && id >= 1 && id <= host->items.size()) {
          select_monitor(id);
          return;
        }
        if (with_chrome()) viewer::apply_zoom_command(hwnd(), id);
        return;
    }
  }

  void run_window_request(Clock::time_point now) {
    if (!window_request) return;
    const viewer::WindowRequest& r = *window_request;
    // The request ends once the host reports the wanted state, control or epoch changed, the host
    // paused or went to its console, or the due time is more than two seconds past.
    if (!host || host->console || host->paused || !controlling() || display.epoch != r.epoch ||
        !host->support_minimized || *host->support_minimized == r.minimize ||
        now - r.deadline > std::chrono::seconds(2)) {
      // `r` refers into the optional, so it must not be read after this reset.
      window_request.reset();
      return;
    }
    // Not due yet, or no live picture to stamp the message with: the request is kept for a later
    // turn, within the two seconds checked above.
    if (now < r.deadline || !picture_live()) return;
    call::SessionEvent entry = call::event::ViewerInput{
        viewer::support_window_message(r.minimize, decoding.last_frame_timestamp, r.epoch)};
    events.try_send(std::move(entry));
    // While attempts remain a new due time is set, because the host may not have acted; its next
    // published state ends the retries early.
    if (r.attempts > 1) {
      window_request = viewer::viewer_deadline(r.epoch, r.minimize, now, r.attempts);
    } else {
      window_request.reset();
    }
  }
};

}  // namespace

// Returns when the window closes, the session's queue closes or the display's publisher is gone.
// Throws an `Error` when the chrome or the input capture cannot be set up.
void run_viewer(viewer::FrameWindow& window, std::string& title, ViewerHandover& stream, SessionSender& events,
                HWND main_window, std::optional<WatchReceiver<call::SessionSnapshot>>& snapshot) {
  const auto start = Clock::now();
  Loop loop(window, title, stream, events, main_window, snapshot, start);
  loop.first = std::move(stream.first_frame);
  if (loop.with_chrome()) {
    if (!viewer::install_chrome_hook(window.hwnd())) throw Error("원격 화면 도구를 열 수 없습니다.");
    try {
      viewer::create_viewer_controls(window.hwnd());
    } catch (const Error&) {
      // `Cleanup` does not exist yet at this point, so the hook is removed by hand before
      // rethrowing.
      viewer::remove_chrome_hook(window.hwnd());
      throw;
    }
    viewer::attach_local_input(window.hwnd());
    // Keeps the window's own painting out of the child controls' areas, so the picture does not
    // draw over them.
    SetWindowLongPtrW(window.hwnd(), GWL_STYLE, GetWindowLongPtrW(window.hwnd(), GWL_STYLE) | WS_CLIPCHILDREN);
    // Start value 1.0 together with a true target puts the strip fully out from the first layout,
    // without a slide.
    loop.strip.target = true;
    loop.strip.start_value = 1.0f;
    loop.layout();
  }
  if (!viewer::attach_viewer_input(window.hwnd())) throw Error("원격 화면 도구를 열 수 없습니다.");
  // A key or button already down when the stream starts was not meant for the host, so input waits
  // for its release.
  loop.suppress_input = window.any_key_down() || window.left_button_down() || window.right_button_down();
  rtc::VideoCounters& counters = *stream.counters;
  FrameReceiver& frames = *stream.frames;

  // Leaves the window as a new stream finds it: no chrome, no menus, no picture.
  struct Cleanup {
    // Declared after `loop`, so this destructor runs first and still finds it whole, on every
    // return and on an exception from a turn.
    Loop& loop;
    ~Cleanup() {
      if (loop.window.is_open()) {
        // Before detaching, so a held button is still released at the host.
        loop.reset_input();
        viewer::detach_viewer_input(loop.hwnd());
      }
      if (loop.with_chrome() && loop.window.is_open()) {
        // Full screen ends first, so the original style, menu and placement are back before the
        // chrome goes.
        if (loop.full_screen.on) loop.toggle_full_screen(Clock::now());
        // The text lives in the controls, so it has to be stored before they are destroyed.
        save_memo_dialog(loop.hwnd(), loop.note);
        viewer::destroy_viewer_controls(loop.hwnd());
        viewer::remove_chrome_hook(loop.hwnd());
      }
      viewer::reset_viewer_state();
      loop.drop_menus();
    }
  } cleanup{loop};

  while (true) {
    // 1. End check.
    if (!window.is_open() || events.is_closed() || stream.display.senders_gone()) return;
    // 2. The host's state.
    if (stream.display.has_changed() || !loop.applied_any) loop.apply_display();
    // 3-5. Minimise and restore.
    const bool minimised = loop.with_chrome() && IsIconic(window.hwnd());
    // Sent only on a change, and only to a host that reports a quality; a full queue leaves
    // `last_hidden_sent` as it was, so the next turn tries again.
    if (loop.host && loop.host->quality && minimised != loop.last_hidden_sent) {
      call::SessionEvent entry = call::event::ViewerRequest{viewer::visibility_message(minimised)};
      if (loop.try_send(std::move(entry))) loop.last_hidden_sent = minimised;
    }
    if (minimised != loop.was_minimised) {
      // Frames are dropped undecoded while minimised, and later VP8 frames build on earlier ones,
      // so decoding has to start afresh after the gap.
      viewer::reset_decoding(loop.decoding);
      loop.presented = false;
      if (loop.with_chrome()) viewer::present_frame(window.hwnd(), nullptr, 0, 0, false);
      loop.suppress_input = true;
    }
    // 6. Minimised: frames are dropped undecoded, and input stops.
    if (minimised) {
      loop.reset_input();
      if (loop.first) viewer::drop_encoded_frame(loop.decoding, encoded(std::move(*std::exchange(loop.first, std::nullopt))));
      while (auto frame = frames.try_recv()) viewer::drop_encoded_frame(loop.decoding, encoded(std::move(*frame)));
      window.pump();
      // Wakes early for window messages, otherwise after 80 ms, so dropped frames do not pile up
      // for longer than that.
      MsgWaitForMultipleObjectsEx(0, nullptr, 80, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      loop.was_minimised = true;
      continue;
    }
    // 7. Decode everything queued.
    loop.was_minimised = false;
    // Taken before decoding as the backlog measure; the hand-over's first frame is not part of it.
    const std::size_t pending = frames.size();
    const auto t0 = Clock::now();
    std::size_t images = 0;
    // This frame left the queue first, so it must reach the decoder before the others.
    if (loop.first) {
      images += viewer::decode_encoded_frame(loop.decoding, encoded(std::move(*std::exchange(loop.first, std::nullopt))),
                                             counters.decoded_frames);
    }
    while (auto frame = frames.try_recv()) {
      images += viewer::decode_encoded_frame(loop.decoding, encoded(std::move(*frame)), counters.decoded_frames);
    }
    // 8. Busy measure.
    viewer::record_decode_round(counters.max_decode_us, counters.max_backlog, Clock::now() - t0, images, pending);
    // 9. Show decision.
    viewer::ShowInputs show;
    // Read after decoding, so the decision concerns the newest picture and the host state applied
    // at the start of this turn.
    show.have_picture = loop.decoding.have_picture;
    show.host_state = loop.host.has_value();
    show.paused = loop.host && loop.host->paused;
    show.switch_pending = loop.pending_switch.has_value();
    if (loop.host) show.since = loop.host->since;
    show.last_frame_timestamp = loop.decoding.last_frame_timestamp;
    const bool show_flag = viewer::show_decision(show);
    // 10. Stall and key-frame requests.
    const auto now = Clock::now();
    if (viewer::picture_stalled(loop.decoding.last_picture_at, now)) viewer::stall_decoding(loop.decoding);
    // Comes after the stall check, so a decoder put out of sync there can ask for a key frame in
    // the same turn.
    if (viewer::keyframe_request_due(loop.decoding.synced, loop.decoding.last_ssrc, loop.last_keyframe_request_at, now)) {
      call::SessionEvent entry = call::event::KeyframeRequest{loop.decoding.last_ssrc};
      events.try_send(std::move(entry));
      // Noted even if the queue was full, so the next attempt still waits its interval.
      loop.last_keyframe_request_at = now;
    }
    // 11. Chrome.
    if (loop.with_chrome()) {
      loop.layout();
      // Relies on the host state applied in step 2 and uses up the `sync_forced` flag set there.
      loop.sync_with_session();
      loop.run_window_request(now);
    }
    // 12. Present, or wait for something to do.
    const bool changed = images > 0 || !loop.presented || show_flag != loop.show_flag ||
                         loop.decoding.last_frame_timestamp != loop.shown_timestamp;
    if (changed) {
      loop.show_flag = show_flag;
      loop.shown_timestamp = loop.decoding.last_frame_timestamp;
      loop.presented = true;
      if (loop.with_chrome()) {
        // Without a new image only the show flag is passed on, which avoids copying an unchanged
        // picture.
        if (images > 0) {
          // The decoder keeps converting into its own buffer; the window gets a copy to own.
          loop.spare.assign(loop.decoding.picture.begin(), loop.decoding.picture.end());
          viewer::present_frame(window.hwnd(), &loop.spare, loop.decoding.width, loop.decoding.height, show_flag);
        } else {
          viewer::present_frame(window.hwnd(), nullptr, 0, 0, show_flag);
        }
        // Posted once per stream, at the first picture that may really be shown.
        if (show_flag && !loop.first_shown_posted) {
          PostMessageW(main_window, viewer::kMainFirstPictureMessage, 0, reinterpret_cast<LPARAM>(window.hwnd()));
          loop.first_shown_posted = true;
        }
      } else if (show_flag) {
        window.update(loop.decoding.picture.data(), loop.decoding.width, loop.decoding.height,
                      loop.decoding.picture.size());
      } else {
        // A single background pixel stands in for the picture, so the old one does not stay
        // visible while showing is not allowed.
        const std::uint32_t background = viewer::kViewerBackground;
        window.update(&background, 1, 1, 1);
      }
    } else if (!window.any_key_down() && !viewer::viewer_flag()) {
      // The thread id is published before `frames.empty()` is checked: a frame queued earlier
      // skips the wait, and whoever queues one later finds the id of the waiting thread. Zero
      // means that it is not waiting.
      counters.viewer_thread.store(GetCurrentThreadId());
      DWORD woke = WAIT_TIMEOUT;
      // At most 16 ms, about sixty turns a second, which keeps slides and timed requests moving
      // without messages.
      if (frames.empty()) woke = MsgWaitForMultipleObjectsEx(0, nullptr, 16, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      counters.viewer_thread.store(0);
      // No message arrived or frames are waiting, so the turn starts over and decodes before it
      // pumps.
      if (woke == WAIT_TIMEOUT || !frames.empty()) continue;
    }
    // 13. Pump.
    window.pump();
    // The pump may have resized the window, so the controls are fitted again before commands and
    // input use their places.
    if (loop.with_chrome()) loop.layout();
    // 14. Input held down from before stays out.
    if (loop.suppress_input) {
      // Looked at again after the pump. The turn that sees everything released still drops what
      // was gathered, so input begins with the next one.
      loop.suppress_input = window.any_key_down() || window.left_button_down() || window.right_button_down();
      loop.reset_input();
      continue;
    }
    // 15. The command step: the full-screen keys, else one command.
    const auto step_now = Clock::now();
    if (loop.full_screen_keys(step_now)) {
      // Drops the toggling key from the queue, so F11 or Escape does not reach the host as well.
      loop.reset_input();
      continue;
    }
    bool ran_command = true;
    // One command per turn, the viewer's own queue before a menu choice; `ran_command` then makes
    // `run_input` discard this turn's input.
    if (auto id = viewer::viewer_state().commands.take()) {
      loop.run_command(*id, step_now);
    } else if (auto chosen = window.take_menu_choice()) {
      loop.run_command(*chosen, step_now);
    } else {
      ran_command = false;
    }
    // 16. The operator's input.
    if (window.is_open()) loop.run_input(ran_command, step_now);
  }
}

}  // namespace qb::main
