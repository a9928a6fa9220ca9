/* Calls from Go into C function pointers: Go cannot call a C function pointer itself. */
#ifndef QB_RTCSTACK_TRAMPOLINES_H
#define QB_RTCSTACK_TRAMPOLINES_H

#include "include/rtcstack_types.h"

/* `fn` must not be NULL here or in the declarations below. */
void rtcstack_call_event(rtcstack_event_fn fn, void* user);
void rtcstack_call_state(rtcstack_state_fn fn, void* user, int state);
void rtcstack_call_done(rtcstack_done_fn fn, void* user, int status);
void rtcstack_call_channel(rtcstack_channel_fn fn, void* user, rtcstack_handle channel,
                           const char* label, size_t label_len);
void rtcstack_call_track(rtcstack_track_fn fn, void* user, rtcstack_handle track,
                         rtcstack_track_info* info);
/* `data` is a void pointer because cgo maps that to unsafe.Pointer; the cast to bytes happens on
   the C side. */
void rtcstack_call_message(rtcstack_message_fn fn, void* user, const void* data, size_t len,
                           int is_text);
void rtcstack_call_end(rtcstack_end_fn fn, void* user, const char* reason, size_t reason_len);
/* `blocks` is one array shared by all the packets, each naming its own range in it, so both arrays
   must come from the same parse. */
int rtcstack_call_rtcp(rtcstack_rtcp_fn fn, void* user, const void* data, size_t len, int parsed,
                       const rtcstack_rtcp_packet* packets, size_t packet_count,
                       const rtcstack_report_block* blocks, size_t block_count);
/* `header` holds offsets into `packet`, so the two must describe the same bytes. */
int rtcstack_call_rtp(rtcstack_rtp_fn fn, void* user, const void* packet, size_t len,
                      const rtcstack_rtp_header* header);

#endif
