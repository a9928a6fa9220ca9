/*
 * rtcstack: a plain C interface onto the WebRTC stack (Pion, built into this program as a Go
 * archive). It exposes the stack's primitives only: media engine, RTP processing stages, peer
 * connections, data channels, local and remote RTP tracks, RTCP, the VP8 payloader and
 * depacketizer and the sample builder. Every rule of the program lives in the C++ code on top.
 *
 * Conventions
 * - Objects are named by handles (rtcstack_handle, never 0). A handle stays valid until
 *   rtcstack_release(); using a released or unknown handle is an error, never a crash.
 * - Text and byte inputs are borrowed for the duration of the call only (rtcstack_str and
 *   pointer + length pairs); the bridge copies what it keeps. Text is UTF-8.
 * - Outputs that carry bytes come in an rtcstack_buffer that the caller owns and frees with
 *   rtcstack_buffer_free(). Such a buffer always has a NUL byte after its `len` bytes.
 * - Functions that can fail return an rtcstack_status. On RTCSTACK_ERROR, and when the caller
 *   passed a non-NULL `error`, *error receives the stack's message (owned by the caller). On any
 *   other status *error is left empty ({NULL, 0}). Pass NULL to ignore the message.
 * - Callbacks run on the stack's own threads (Go runtime threads), never inside a call into
 *   this interface, and possibly concurrently with each other. They must
 *   not throw: no C++ exception may leave a callback. State callbacks must return quickly;
 *   a data-channel message callback and the RTP/RTCP reader callbacks may wait (for queue
 *   room), which holds back only that channel or that reader.
 * - Pointers handed to a callback are valid only during the call; copy what you keep.
 * - Lifetime of callback user data: anything registered on a peer connection or on what
 *   belongs to it (its channels, remote tracks, RTP senders, gathering notifications) must stay
 *   valid until rtcstack_pc_close() on that connection has returned. rtcstack_pc_close() waits
 *   until every running callback of that connection has returned, delivers the outstanding
 *   final callbacks (reader `end`, gathering notification with RTCSTACK_CLOSED), and no callback
 *   of that connection runs afterwards. Never call rtcstack_pc_close() or rtcstack_release()
 *   for a connection from inside one of its own callbacks, and never let one of its callbacks
 *   wait for the thread that is closing it: both would wait for each other forever.
 */
#ifndef QB_RTCSTACK_H
#define QB_RTCSTACK_H

#include "rtcstack_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frees the buffer's memory and empties it; safe on an empty buffer. */
void rtcstack_buffer_free(rtcstack_buffer* buffer);

/* Releases a handle; RTCSTACK_ERROR for an unknown one. For a peer connection this closes it
   first (as rtcstack_pc_close) and also releases the handles of everything that belongs to it.
   Releasing a channel's handle drops the messages that wait for its callbacks. */
rtcstack_status rtcstack_release(rtcstack_handle handle);

/* ---- Media engine: codecs, RTCP feedback and header extensions ---- */

rtcstack_handle rtcstack_media_engine_new(void);
/* Registers the stack's default audio and video codecs (video includes VP8 and VP9). */
rtcstack_status rtcstack_media_engine_register_default_codecs(rtcstack_handle engine,
                                                              rtcstack_buffer* error);
/* Adds an RTCP feedback entry ("nack", "nack pli", "transport-cc", ...) to every codec of the
   kind registered so far. */
rtcstack_status rtcstack_media_engine_register_feedback(rtcstack_handle engine, int kind,
                                                        rtcstack_str type, rtcstack_str parameter,
                                                        rtcstack_buffer* error);
/* Registers an RTP header extension URI for a kind. */
rtcstack_status rtcstack_media_engine_register_header_extension(rtcstack_handle engine, int kind,
                                                                rtcstack_str uri,
                                                                rtcstack_buffer* error);

/* The transport-wide sequence number header extension URI (NUL-terminated, static). */
const char* rtcstack_transport_cc_uri(void);

/* ---- RTP processing stages (interceptors), applied in the order added ----
   Each stage is built once when added, so that a bad setting is refused here. */

rtcstack_handle rtcstack_interceptors_new(void);
/* Receiver side: asks for lost packets. `size` is the tracking window in packets (a power of
   two, 0 = the stack's default); `interval_ms` the send interval (0 = default). */
rtcstack_status rtcstack_interceptors_add_nack_generator(rtcstack_handle interceptors,
                                                         uint16_t size, uint32_t interval_ms,
                                                         rtcstack_buffer* error);
/* Sender side: resends packets on request from a history of `size` packets (power of two,
   0 = default). */
rtcstack_status rtcstack_interceptors_add_nack_responder(rtcstack_handle interceptors,
                                                         uint16_t size, rtcstack_buffer* error);
/* RTCP receiver reports for received streams; `interval_ms` 0 = the stack's default. */
rtcstack_status rtcstack_interceptors_add_receiver_reports(rtcstack_handle interceptors,
                                                           uint32_t interval_ms,
                                                           rtcstack_buffer* error);
/* RTCP sender reports for sent streams; `interval_ms` 0 = the stack's default. */
rtcstack_status rtcstack_interceptors_add_sender_reports(rtcstack_handle interceptors,
                                                         uint32_t interval_ms,
                                                         rtcstack_buffer* error);
/* Transport-wide congestion control feedback for received streams that carry the
   transport-wide sequence number extension; `interval_ms` 0 = default. */
rtcstack_status rtcstack_interceptors_add_twcc_feedback(rtcstack_handle interceptors,
                                                        uint32_t interval_ms,
                                                        rtcstack_buffer* error);
/* Stamps sent packets with the transport-wide sequence number extension. */
rtcstack_status rtcstack_interceptors_add_twcc_sequence_numbers(rtcstack_handle interceptors,
                                                                rtcstack_buffer* error);

/* ---- Setting engine (optional; the connection factory uses the defaults without one) ---- */

rtcstack_handle rtcstack_settings_new(void);
/* Whether host candidates may use loopback addresses (default: no). */
rtcstack_status rtcstack_settings_set_include_loopback(rtcstack_handle settings, int include,
                                                       rtcstack_buffer* error);
/* Gathers host candidates only on local addresses inside one of the given prefixes
   ("127.0.0.0/8", "::1/128", or a bare address). An empty list removes the filter. */
rtcstack_status rtcstack_settings_set_ip_filter(rtcstack_handle settings,
                                                const rtcstack_str* prefixes, size_t count,
                                                rtcstack_buffer* error);
rtcstack_status rtcstack_settings_set_mdns_mode(rtcstack_handle settings, int mode,
                                                rtcstack_buffer* error);
/* A non-empty mask of RTCSTACK_NETWORK_* bits. */
rtcstack_status rtcstack_settings_set_network_types(rtcstack_handle settings, uint32_t mask,
                                                    rtcstack_buffer* error);

/* ---- Connection factory ---- */

/* Builds a factory from a media engine, a set of processing stages and optionally a setting
   engine (0 = defaults). The factory uses the engine and the stages for every connection it
   makes, so both refuse further changes from now on; the setting engine is copied. The three
   handles may be released afterwards. */
rtcstack_status rtcstack_api_new(rtcstack_handle engine, rtcstack_handle interceptors,
                                 rtcstack_handle settings, rtcstack_handle* api,
                                 rtcstack_buffer* error);

/* ---- Peer connection ---- */

/* Creates a peer connection. `configuration` NULL means no ICE servers and the default policy;
   the stack refuses malformed server URLs and TURN entries without credentials. `callbacks`
   may be NULL; the struct is copied. */
rtcstack_status rtcstack_pc_new(rtcstack_handle api, const rtcstack_configuration* configuration,
                                const rtcstack_pc_callbacks* callbacks, void* user,
                                rtcstack_handle* pc, rtcstack_buffer* error);

/* Session descriptions travel as the standard JSON object {"type": ..., "sdp": ...}. */

/* Creates an offer; with `ice_restart` the stack first restarts ICE (new credentials,
   candidates gathered anew). */
rtcstack_status rtcstack_pc_create_offer(rtcstack_handle pc, int ice_restart,
                                         int voice_activity_detection,
                                         rtcstack_buffer* description, rtcstack_buffer* error);
/* Creates an answer to the remote description that is set. */
rtcstack_status rtcstack_pc_create_answer(rtcstack_handle pc, rtcstack_buffer* description,
                                          rtcstack_buffer* error);
/* Installs a local description; this starts candidate gathering. */
rtcstack_status rtcstack_pc_set_local_description(rtcstack_handle pc, rtcstack_str description,
                                                  rtcstack_buffer* error);
/* Parses and applies a remote description. A description that parses but whose content the
   stack then refuses may stay applied (the stack sets it before checking its media sections);
   treat the connection as failed then. */
rtcstack_status rtcstack_pc_set_remote_description(rtcstack_handle pc, rtcstack_str description,
                                                   rtcstack_buffer* error);
/* The pending local description if there is one, else the current one, with every candidate
   gathered so far written into its SDP. RTCSTACK_NONE when there is neither. */
rtcstack_status rtcstack_pc_local_description(rtcstack_handle pc, rtcstack_buffer* description,
                                              rtcstack_buffer* error);
/* The pending remote description if there is one, else the current one; RTCSTACK_NONE when
   there is neither. */
rtcstack_status rtcstack_pc_remote_description(rtcstack_handle pc, rtcstack_buffer* description,
                                               rtcstack_buffer* error);

/* Calls `done` exactly once: with RTCSTACK_OK when ICE gathering is complete (at once, from a
   stack thread, if it already is) or with RTCSTACK_CLOSED when the connection is closed first.
   `user` must stay valid until that call. */
rtcstack_status rtcstack_pc_notify_gathering_complete(rtcstack_handle pc, rtcstack_done_fn done,
                                                      void* user, rtcstack_buffer* error);
/* Blocks the calling thread until gathering is complete (RTCSTACK_OK), `timeout_ms` passed
   (RTCSTACK_TIMEOUT) or the connection was closed (RTCSTACK_CLOSED). */
rtcstack_status rtcstack_pc_wait_gathering_complete(rtcstack_handle pc, uint32_t timeout_ms,
                                                    rtcstack_buffer* error);

/* Current states (numbers above); -1 for an unknown handle. */
int rtcstack_pc_connection_state(rtcstack_handle pc);
int rtcstack_pc_ice_connection_state(rtcstack_handle pc);
int rtcstack_pc_signaling_state(rtcstack_handle pc);
int rtcstack_pc_ice_gathering_state(rtcstack_handle pc);

/* The ICE candidate pair in use; RTCSTACK_NONE while none is selected. This stack measures no
   round-trip time on the pair; the report blocks of RTCP receiver reports carry the fields
   for computing one (last_sender_report, delay). */
rtcstack_status rtcstack_pc_selected_candidate_pair(rtcstack_handle pc,
                                                    rtcstack_candidate_pair* pair,
                                                    rtcstack_buffer* error);

/* Adds a local track (rtcstack_track_local_new) and returns its RTP sender, a new handle that
   belongs to the connection. */
rtcstack_status rtcstack_pc_add_track(rtcstack_handle pc, rtcstack_handle track,
                                      rtcstack_handle* sender, rtcstack_buffer* error);

/* Sends RTCP packets (one compound packet, as bytes) on the connection. */
rtcstack_status rtcstack_pc_write_rtcp(rtcstack_handle pc, const uint8_t* data, size_t len,
                                       rtcstack_buffer* error);
/* Sends a picture loss indication for the received stream `media_ssrc` (keyframe request). */
rtcstack_status rtcstack_pc_write_pli(rtcstack_handle pc, uint32_t media_ssrc,
                                      rtcstack_buffer* error);

/* Closes the connection and waits until it is closed and no callback of it runs any more
   (see the lifetime rule at the top). The handle stays valid (states read "closed") until
   rtcstack_release(). Closing twice is no error. */
rtcstack_status rtcstack_pc_close(rtcstack_handle pc, rtcstack_buffer* error);

/* ---- Data channels ---- */

/* Creates a data channel; `options` NULL = the stack's defaults. The handle belongs to the
   connection. */
rtcstack_status rtcstack_pc_create_data_channel(rtcstack_handle pc, rtcstack_str label,
                                                const rtcstack_dc_options* options,
                                                rtcstack_handle* channel, rtcstack_buffer* error);

/* Installs the channel's callbacks; allowed once per channel. Messages that arrived before
   are delivered then, in order. */
rtcstack_status rtcstack_dc_set_callbacks(rtcstack_handle channel,
                                          const rtcstack_dc_callbacks* callbacks, void* user,
                                          rtcstack_buffer* error);
rtcstack_status rtcstack_dc_label(rtcstack_handle channel, rtcstack_buffer* label,
                                  rtcstack_buffer* error);
/* Ready state (numbers above); -1 for an unknown handle. */
int rtcstack_dc_ready_state(rtcstack_handle channel);
/* Queues one message (text when `is_text`); fails when the channel is not open. */
rtcstack_status rtcstack_dc_send(rtcstack_handle channel, const uint8_t* data, size_t len,
                                 int is_text, rtcstack_buffer* error);
/* Bytes queued and not yet sent (0 while the channel has no transport stream). */
rtcstack_status rtcstack_dc_buffered_amount(rtcstack_handle channel, uint64_t* amount,
                                            rtcstack_buffer* error);
/* buffered_amount_low fires when the queued amount falls to this threshold. */
rtcstack_status rtcstack_dc_set_buffered_amount_low_threshold(rtcstack_handle channel,
                                                              uint64_t threshold,
                                                              rtcstack_buffer* error);
/* Starts closing the channel; its close callback follows. */
rtcstack_status rtcstack_dc_close(rtcstack_handle channel, rtcstack_buffer* error);

/* ---- RTP and RTCP ---- */

/* Parses an RTP packet's header. */
rtcstack_status rtcstack_rtp_parse(const uint8_t* packet, size_t len, rtcstack_rtp_header* header,
                                   rtcstack_buffer* error);

/* Parses one compound RTCP packet into `packets` (up to packet_capacity) and their report
   blocks into `blocks` (up to block_capacity). The counts tell how many there were, even
   beyond the capacities (then only the first ones are filled). */
rtcstack_status rtcstack_rtcp_parse(const uint8_t* data, size_t len, rtcstack_rtcp_packet* packets,
                                    size_t packet_capacity, size_t* packet_count,
                                    rtcstack_report_block* blocks, size_t block_capacity,
                                    size_t* block_count, rtcstack_buffer* error);

/* Starts reading the RTCP the remote side sends for this sender, on a stack thread, into a
   buffer of `buffer_size` bytes allocated once (0 = 1500). Reading ends when the sender or its
   connection is closed, or when `packet` returns 0; then `end` is called once. Once per
   sender. */
rtcstack_status rtcstack_sender_read_rtcp(rtcstack_handle sender, size_t buffer_size,
                                          rtcstack_rtcp_fn packet, rtcstack_end_fn end,
                                          void* user, rtcstack_buffer* error);

/* Starts reading a remote track's RTP packets on a stack thread; ends like the RTCP reader.
   Once per track. */
rtcstack_status rtcstack_track_remote_read(rtcstack_handle track, rtcstack_rtp_fn packet,
                                           rtcstack_end_fn end, void* user,
                                           rtcstack_buffer* error);

/* ---- Local RTP track ---- */

/* A local track into which finished RTP packets are written; on every connection it is added
   to, the stack stamps each packet with the payload type and SSRC negotiated there. */
rtcstack_status rtcstack_track_local_new(const rtcstack_codec_capability* codec, rtcstack_str id,
                                         rtcstack_str stream_id, rtcstack_handle* track,
                                         rtcstack_buffer* error);
/* Writes one RTP packet (bytes) to the track. Before the track is bound by negotiation the
   packet goes nowhere, which is no error. */
rtcstack_status rtcstack_track_local_write_rtp(rtcstack_handle track, const uint8_t* packet,
                                               size_t len, rtcstack_buffer* error);

/* ---- VP8 payloader (packetizer) ---- */

/* A packetizer with the VP8 payloader. `mtu` bounds each whole RTP packet: the stack takes
   the 12-byte fixed header off it and gives the payloader the rest, descriptor included.
   Sequence numbers start at a random value, the timestamp at a random value on the
   `clock_rate` clock. With `picture_id` the payload descriptors carry the picture ID (7 bits
   below 128, then 15 bits, wrapping at 32768); this stack's payloader leaves it out for picture
   ID 0, the very first frame. */
rtcstack_status rtcstack_packetizer_new_vp8(uint16_t mtu, uint8_t payload_type, uint32_t ssrc,
                                            int picture_id, uint32_t clock_rate,
                                            rtcstack_handle* packetizer, rtcstack_buffer* error);
/* Advances the RTP timestamp by `samples` without sending anything. */
rtcstack_status rtcstack_packetizer_skip_samples(rtcstack_handle packetizer, uint32_t samples,
                                                 rtcstack_buffer* error);

/* Frees every packet and the list itself; empties it. */
void rtcstack_packet_list_free(rtcstack_packet_list* list);

/* Splits one frame into RTP packets stamped with the current timestamp (marker bit on the
   last), then advances the timestamp by `samples`. An empty frame yields no packets. */
rtcstack_status rtcstack_packetizer_packetize(rtcstack_handle packetizer, const uint8_t* frame,
                                              size_t len, uint32_t samples,
                                              rtcstack_packet_list* packets,
                                              rtcstack_buffer* error);
/* The same, writing the packets straight to a local track; *written (may be NULL) receives
   the number of packets. */
rtcstack_status rtcstack_packetizer_write_frame(rtcstack_handle packetizer, rtcstack_handle track,
                                                const uint8_t* frame, size_t len,
                                                uint32_t samples, size_t* written,
                                                rtcstack_buffer* error);

/* ---- VP8 depacketizer ---- */

/* Reads the VP8 payload descriptor of an RTP payload. Fails for payloads the stack refuses
   (shorter than 4 bytes, or a descriptor with nothing after it). */
rtcstack_status rtcstack_vp8_depacketize(const uint8_t* payload, size_t len,
                                         rtcstack_vp8_descriptor* descriptor,
                                         rtcstack_buffer* error);

/* ---- Sample builder ---- */

/* A sample builder for VP8: keeps up to `max_late` packets of sequence-number span;
   `max_delay_ms` > 0 forces out packets whose timestamp lies further than that behind the
   newest (0 = no time limit). */
rtcstack_status rtcstack_samplebuilder_new_vp8(uint16_t max_late, uint32_t sample_rate,
                                               uint32_t max_delay_ms, rtcstack_handle* builder,
                                               rtcstack_buffer* error);
/* Pushes a copy of one RTP packet (bytes). */
rtcstack_status rtcstack_samplebuilder_push(rtcstack_handle builder, const uint8_t* packet,
                                            size_t len, rtcstack_buffer* error);

/* Pops the next finished sample: RTCSTACK_OK with *sample filled (free sample->data), or
   RTCSTACK_NONE. */
rtcstack_status rtcstack_samplebuilder_pop(rtcstack_handle builder, rtcstack_sample* sample,
                                           rtcstack_buffer* error);

#ifdef __cplusplus
}
#endif

#endif
