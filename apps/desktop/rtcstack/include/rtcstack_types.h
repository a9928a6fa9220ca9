/*
 * Types of the rtcstack C interface (see rtcstack.h for the functions and the conventions).
 * Kept apart from the prototypes so that the bridge's own Go code, whose generated export
 * declarations cannot carry const, can include the types alone.
 */
#ifndef QB_RTCSTACK_TYPES_H
#define QB_RTCSTACK_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t rtcstack_handle;

typedef enum rtcstack_status {
  RTCSTACK_OK = 0,
  RTCSTACK_ERROR = -1,  /* failed; *error holds the message */
  RTCSTACK_NONE = 1,    /* succeeded, but there is nothing to return */
  RTCSTACK_TIMEOUT = 2, /* a bounded wait ended before the event */
  RTCSTACK_CLOSED = 3   /* the connection was closed before the event */
} rtcstack_status;

/* Borrowed input text or bytes; `data` may be NULL when `len` is 0. */
typedef struct rtcstack_str {
  const char* data;
  size_t len;
} rtcstack_str;

/* Owned output; free with rtcstack_buffer_free(). data[len] is always NUL. */
typedef struct rtcstack_buffer {
  char* data;
  size_t len;
} rtcstack_buffer;

/* Callback shapes (the structs below and the readers use them). */
typedef void (*rtcstack_event_fn)(void* user);
typedef void (*rtcstack_state_fn)(void* user, int state);
typedef void (*rtcstack_done_fn)(void* user, int status);

/* Media kinds, as the stack numbers them. */
enum { RTCSTACK_KIND_AUDIO = 1, RTCSTACK_KIND_VIDEO = 2 };

/* ---- Setting engine (optional; the connection factory uses the defaults without one) ---- */

enum {
  RTCSTACK_MDNS_DISABLED = 1,   /* no multicast DNS at all */
  RTCSTACK_MDNS_QUERY_ONLY = 2, /* the stack's default */
  RTCSTACK_MDNS_QUERY_AND_GATHER = 3
};
enum {
  RTCSTACK_NETWORK_UDP4 = 1,
  RTCSTACK_NETWORK_UDP6 = 2,
  RTCSTACK_NETWORK_TCP4 = 4,
  RTCSTACK_NETWORK_TCP6 = 8
};

/* ---- Peer connection ---- */

typedef struct rtcstack_ice_server {
  const rtcstack_str* urls;
  size_t url_count;
  rtcstack_str username;
  rtcstack_str credential;
} rtcstack_ice_server;

enum { RTCSTACK_ICE_POLICY_ALL = 0, RTCSTACK_ICE_POLICY_RELAY = 1 };

typedef struct rtcstack_configuration {
  const rtcstack_ice_server* ice_servers;
  size_t ice_server_count;
  int ice_transport_policy; /* RTCSTACK_ICE_POLICY_* */
} rtcstack_configuration;

/* Peer connection states: 0 unspecified, 1 new, 2 connecting, 3 connected, 4 disconnected,
   5 failed, 6 closed. */
enum {
  RTCSTACK_PC_NEW = 1, RTCSTACK_PC_CONNECTING = 2, RTCSTACK_PC_CONNECTED = 3,
  RTCSTACK_PC_DISCONNECTED = 4, RTCSTACK_PC_FAILED = 5, RTCSTACK_PC_CLOSED = 6
};
/* ICE connection states: 1 new, 2 checking, 3 connected, 4 completed, 5 disconnected,
   6 failed, 7 closed. */
enum {
  RTCSTACK_ICE_NEW = 1, RTCSTACK_ICE_CHECKING = 2, RTCSTACK_ICE_CONNECTED = 3,
  RTCSTACK_ICE_COMPLETED = 4, RTCSTACK_ICE_DISCONNECTED = 5, RTCSTACK_ICE_FAILED = 6,
  RTCSTACK_ICE_CLOSED = 7
};
/* Signaling states: 1 stable, 2 have-local-offer, 3 have-remote-offer, 4 have-local-pranswer,
   5 have-remote-pranswer, 6 closed. */
enum {
  RTCSTACK_SIGNALING_STABLE = 1, RTCSTACK_SIGNALING_HAVE_LOCAL_OFFER = 2,
  RTCSTACK_SIGNALING_HAVE_REMOTE_OFFER = 3, RTCSTACK_SIGNALING_HAVE_LOCAL_PRANSWER = 4,
  RTCSTACK_SIGNALING_HAVE_REMOTE_PRANSWER = 5, RTCSTACK_SIGNALING_CLOSED = 6
};
/* ICE gathering states of the connection: 1 new, 2 gathering, 3 complete. The gatherer state
   passed to the callback also has 4 closed. */
enum {
  RTCSTACK_GATHERING_NEW = 1, RTCSTACK_GATHERING_GATHERING = 2, RTCSTACK_GATHERING_COMPLETE = 3,
  RTCSTACK_GATHERING_CLOSED = 4
};

/* What the stack knows of a remote track when it arrives. Strings are borrowed for the
   duration of the callback. */
typedef struct rtcstack_track_info {
  int kind;               /* RTCSTACK_KIND_* */
  rtcstack_str mime_type; /* e.g. "video/VP8" */
  uint32_t clock_rate;
  uint16_t channels;
  uint8_t payload_type;
  uint32_t ssrc;
  rtcstack_str id;
  rtcstack_str stream_id;
} rtcstack_track_info;

typedef void (*rtcstack_channel_fn)(void* user, rtcstack_handle channel, rtcstack_str label);
typedef void (*rtcstack_track_fn)(void* user, rtcstack_handle track,
                                  const rtcstack_track_info* info);

/* Connection callbacks; every member may be NULL. State callbacks carry the new state, one
   at a time. ICE connection and gathering states arrive in the order they changed; the stack
   reports connection and signaling states from threads of their own, so two of those changes
   in quick succession may arrive in either order: read the current state with the getters
   when order matters. */
typedef struct rtcstack_pc_callbacks {
  rtcstack_state_fn connection_state;
  rtcstack_state_fn ice_connection_state;
  rtcstack_state_fn signaling_state;
  rtcstack_state_fn ice_gathering_state; /* the gatherer's state, RTCSTACK_GATHERING_* */
  /* A channel the peer announced. `channel` is a new handle owned by the caller. Its messages
     are held back (not lost) until rtcstack_dc_set_callbacks() is called for it, so the
     callbacks may be installed here or later. Runs before the channel's open event. */
  rtcstack_channel_fn data_channel;
  /* A remote track arrived (on its first packet). `track` is a new handle owned by the caller;
     start reading with rtcstack_track_remote_read(), here or later. */
  rtcstack_track_fn track;
} rtcstack_pc_callbacks;

/* Candidate types: 1 host, 2 server reflexive, 3 peer reflexive, 4 relay. */
enum {
  RTCSTACK_CANDIDATE_HOST = 1, RTCSTACK_CANDIDATE_SRFLX = 2, RTCSTACK_CANDIDATE_PRFLX = 3,
  RTCSTACK_CANDIDATE_RELAY = 4
};

typedef struct rtcstack_candidate {
  int type;                   /* RTCSTACK_CANDIDATE_* */
  char protocol[8];           /* "udp" or "tcp", NUL-terminated */
  char address[64];           /* IP address or host name, NUL-terminated */
  uint16_t port;
} rtcstack_candidate;

typedef struct rtcstack_candidate_pair {
  rtcstack_candidate local;
  rtcstack_candidate remote;
} rtcstack_candidate_pair;

/* ---- Data channels ---- */

typedef struct rtcstack_dc_options {
  int ordered;                     /* 1 ordered (default), 0 unordered */
  int32_t max_retransmits;         /* -1 = unlimited (reliable, default) */
  int32_t max_packet_life_time_ms; /* -1 = unlimited (default) */
  rtcstack_str protocol;           /* sub-protocol, empty by default */
  int32_t negotiated_id;           /* -1 = announced in band (default); else the agreed id */
} rtcstack_dc_options;

/* The stack's defaults: ordered, reliable, announced in band, no sub-protocol. */
static inline rtcstack_dc_options rtcstack_dc_options_default(void) {
  rtcstack_dc_options options;
  options.ordered = 1;
  options.max_retransmits = -1;
  options.max_packet_life_time_ms = -1;
  options.protocol.data = NULL;
  options.protocol.len = 0;
  options.negotiated_id = -1;
  return options;
}

/* Data channel ready states: 1 connecting, 2 open, 3 closing, 4 closed. */
enum { RTCSTACK_DC_CONNECTING = 1, RTCSTACK_DC_OPEN = 2, RTCSTACK_DC_CLOSING = 3, RTCSTACK_DC_CLOSED = 4 };

/* Largest message the stack can receive; a bigger one closes the channel. */
#define RTCSTACK_DC_MAX_MESSAGE 65535

typedef void (*rtcstack_message_fn)(void* user, const uint8_t* data, size_t len, int is_text);

/* Channel callbacks; every member may be NULL. `message` runs for one message at a time, in
   arrival order; the next message is delivered only after it returns. */
typedef struct rtcstack_dc_callbacks {
  /* The channel became open; runs at once (from a stack thread) when it already is. Once. */
  rtcstack_event_fn open;
  rtcstack_event_fn close;
  rtcstack_message_fn message;
  rtcstack_event_fn buffered_amount_low;
} rtcstack_dc_callbacks;

/* ---- RTP and RTCP ---- */

typedef struct rtcstack_rtp_header {
  int marker;
  uint8_t payload_type;
  uint16_t sequence_number;
  uint32_t timestamp;
  uint32_t ssrc;
  size_t payload_offset; /* the payload is packet[payload_offset .. payload_offset+payload_len) */
  size_t payload_len;    /* without RTP padding */
} rtcstack_rtp_header;

/* RTCP packet types as told apart by the stack. */
enum {
  RTCSTACK_RTCP_OTHER = 0,
  RTCSTACK_RTCP_SENDER_REPORT = 1,
  RTCSTACK_RTCP_RECEIVER_REPORT = 2,
  RTCSTACK_RTCP_SOURCE_DESCRIPTION = 3,
  RTCSTACK_RTCP_GOODBYE = 4,
  RTCSTACK_RTCP_PICTURE_LOSS = 5,     /* PLI */
  RTCSTACK_RTCP_FULL_INTRA = 6,       /* FIR */
  RTCSTACK_RTCP_NACK = 7,             /* generic negative acknowledgement */
  RTCSTACK_RTCP_REMB = 8,             /* receiver estimated maximum bitrate */
  RTCSTACK_RTCP_TRANSPORT_CC = 9,     /* transport-wide congestion control feedback */
  RTCSTACK_RTCP_SLICE_LOSS = 10,
  RTCSTACK_RTCP_EXTENDED_REPORT = 11
};

typedef struct rtcstack_report_block {
  uint32_t ssrc;
  uint8_t fraction_lost;       /* in 1/256 */
  uint32_t total_lost;
  uint32_t last_sequence;      /* extended highest sequence number received */
  uint32_t jitter;             /* interarrival jitter, RTP timestamp units */
  uint32_t last_sender_report; /* middle 32 bits of the last sender report's NTP time */
  uint32_t delay;              /* since that report, in 1/65536 s */
} rtcstack_report_block;

typedef struct rtcstack_rtcp_packet {
  int type;              /* RTCSTACK_RTCP_* */
  uint32_t sender_ssrc;
  uint32_t media_ssrc;   /* feedback target; 0 for reports */
  size_t first_block;    /* report blocks of a sender or receiver report: */
  size_t block_count;    /*   blocks[first_block .. first_block+block_count) */
  uint32_t nack_count;   /* sequence numbers a NACK asks for */
} rtcstack_rtcp_packet;

/* A reader's end: the last call with its user data. `reason` tells why (read error, closed
   connection, or the callback asked to stop), borrowed for the call. */
typedef void (*rtcstack_end_fn)(void* user, rtcstack_str reason);

/* One compound RTCP packet read for an RTP sender: its bytes, and the stack's parse of it.
   `parsed` is 0 when the stack could not parse the bytes (then no packets are given).
   Return nonzero to go on reading, 0 to stop. */
typedef int (*rtcstack_rtcp_fn)(void* user, const uint8_t* data, size_t len, int parsed,
                                const rtcstack_rtcp_packet* packets, size_t packet_count,
                                const rtcstack_report_block* blocks, size_t block_count);

/* One RTP packet read from a remote track. Return nonzero to go on, 0 to stop. */
typedef int (*rtcstack_rtp_fn)(void* user, const uint8_t* packet, size_t len,
                               const rtcstack_rtp_header* header);

/* ---- Local RTP track ---- */

typedef struct rtcstack_codec_capability {
  rtcstack_str mime_type; /* e.g. "video/VP8" */
  uint32_t clock_rate;    /* 0 = unset */
  uint16_t channels;
  rtcstack_str fmtp;
} rtcstack_codec_capability;

/* ---- VP8 payloader (packetizer) ---- */

typedef struct rtcstack_packet_list {
  rtcstack_buffer* packets; /* `count` marshalled RTP packets */
  size_t count;
} rtcstack_packet_list;

/* ---- VP8 depacketizer ---- */

typedef struct rtcstack_vp8_descriptor {
  int start;               /* S bit: start of a partition */
  uint8_t partition_index;
  int has_picture_id;
  uint16_t picture_id;
  size_t payload_offset;   /* the VP8 data is payload[payload_offset .. len) */
} rtcstack_vp8_descriptor;

/* ---- Sample builder ---- */

typedef struct rtcstack_sample {
  rtcstack_buffer data;      /* the frame: VP8 payloads without descriptors, owned */
  uint32_t packet_timestamp; /* RTP timestamp */
  uint16_t dropped_packets;  /* packets the builder dropped before this sample (this stack's
                                builder keeps no separate count of padding packets) */
} rtcstack_sample;

#ifdef __cplusplus
}
#endif

#endif
