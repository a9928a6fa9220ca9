/*
 * Each function makes one call through the C function pointer it is given, handing `user` over
 * untouched. There is no null check, so an optional callback that was left NULL has to be filtered
 * out before coming here.
 */
#include "trampolines.h"

void rtcstack_call_event(rtcstack_event_fn fn, void* user) { fn(user); }

void rtcstack_call_state(rtcstack_state_fn fn, void* user, int state) { fn(user, state); }

void rtcstack_call_done(rtcstack_done_fn fn, void* user, int status) { fn(user, status); }

void rtcstack_call_channel(rtcstack_channel_fn fn, void* user, rtcstack_handle channel,
                           const char* label, size_t label_len) {
  /* Only the pointer and length are packed, nothing is copied or terminated, so the callback must
     go by `len`. */
  rtcstack_str text = {label, label_len};
  fn(user, channel, text);
}

void rtcstack_call_track(rtcstack_track_fn fn, void* user, rtcstack_handle track,
                         rtcstack_track_info* info) {
  fn(user, track, info);
}

void rtcstack_call_message(rtcstack_message_fn fn, void* user, const void* data, size_t len,
                           int is_text) {
  fn(user, (const uint8_t*)data, len, is_text);
}

void rtcstack_call_end(rtcstack_end_fn fn, void* user, const char* reason, size_t reason_len) {
  rtcstack_str text = {reason, reason_len};
  fn(user, text);
}

int rtcstack_call_rtcp(rtcstack_rtcp_fn fn, void* user, const void* data, size_t len, int parsed,
                       const rtcstack_rtcp_packet* packets, size_t packet_count,
                       const rtcstack_report_block* blocks, size_t block_count) {
  /* The callback's answer goes back unchanged, because the reader on the Go side needs it to know
     whether to go on. */
  return fn(user, (const uint8_t*)data, len, parsed, packets, packet_count, blocks, block_count);
}

int rtcstack_call_rtp(rtcstack_rtp_fn fn, void* user, const void* packet, size_t len,
                      const rtcstack_rtp_header* header) {
  return fn(user, (const uint8_t*)packet, len, header);
}
