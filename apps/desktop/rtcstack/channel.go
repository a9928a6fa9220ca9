package main

/*
#include "rtcstack_types.h"
#include "trampolines.h"
*/
import "C"

import (
	"errors"
	"fmt"
	"sync"
	"unsafe"

	"github.com/pion/webrtc/v3"
)

// channel is a data channel with the C callbacks installed once on it. The stack's handlers
// are installed when the channel is made; messages wait for the C callbacks.
type channel struct {
	peer *peer
	dc   *webrtc.DataChannel

	mu             sync.Mutex
	ready          sync.Cond // signalled when callbacks arrive or the channel stops
	installed      bool
	stopped        bool
	openDelivered  bool
	closeDelivered bool
	cbs            C.rtcstack_dc_callbacks
	user           unsafe.Pointer
}

func newChannel(p *peer, d *webrtc.DataChannel) *channel {
	c := &channel{peer: p, dc: d}
	c.ready.L = &c.mu
	d.OnOpen(c.opened)
	d.OnClose(c.closed)
	d.OnMessage(c.message)
	d.OnBufferedAmountLow(c.bufferedAmountLow)
	p.mu.Lock()
	p.channels = append(p.channels, c)
	p.mu.Unlock()
	return c
}

// stop releases a message handler waiting for callbacks that will not come any more.
func (c *channel) stop() {
	c.mu.Lock()
	c.stopped = true
	c.ready.Broadcast()
	c.mu.Unlock()
}

func (c *channel) release() {
	c.stop()
}

func (c *channel) fire(fn C.rtcstack_event_fn) {
	if fn == nil {
		return
	}
	c.peer.invoke(func() { C.rtcstack_call_event(fn, c.user) })
}

// once fires fn unless *delivered says it was, or the callbacks are not installed yet (then
// installing them delivers the event).
func (c *channel) once(delivered *bool, fn *C.rtcstack_event_fn) {
	c.mu.Lock()
	deliver := c.installed && !*delivered
	*delivered = *delivered || deliver
	c.mu.Unlock()
	if deliver {
		c.fire(*fn)
	}
}

func (c *channel) opened() { c.once(&c.openDelivered, &c.cbs.open) }

func (c *channel) closed() { c.once(&c.closeDelivered, &c.cbs.close) }

// message runs on the channel's read loop: waiting here holds back the channel's next
// message, which keeps them in order and loses none before the callbacks are installed.
func (c *channel) message(m webrtc.DataChannelMessage) {
	c.mu.Lock()
	for !c.installed && !c.stopped {
		c.ready.Wait()
	}
	run := c.installed && !c.stopped && c.cbs.message != nil
	c.mu.Unlock()
	if !run {
		return
	}
	text := C.int(0)
	if m.IsString {
		text = 1
	}
	c.peer.invoke(func() {
		C.rtcstack_call_message(c.cbs.message, c.user, dataPointer(m.Data), C.size_t(len(m.Data)), text)
	})
}

func (c *channel) bufferedAmountLow() {
	c.mu.Lock()
	installed := c.installed
	c.mu.Unlock()
	if installed {
		c.fire(c.cbs.buffered_amount_low)
	}
}

func lookupChannel(h C.rtcstack_handle) (*channel, error) {
	return lookup[*channel](h)
}

//export rtcstack_pc_create_data_channel
func rtcstack_pc_create_data_channel(h C.rtcstack_handle, label C.rtcstack_str, options *C.rtcstack_dc_options, out *C.rtcstack_handle, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return onHandle(h, errOut, func(p *peer) error {
		if out == nil {
			return errMissingOutput
		}
		init, err := channelInit(options)
		if err != nil {
			return err
		}
		d, err := p.pc.CreateDataChannel(goString(label), init)
		if err != nil {
			return err
		}
		ch, err := p.adopt(newChannel(p, d))
		*out = C.rtcstack_handle(ch)
		return err
	})
}

// channelInit turns C's channel options into the stack's; nil options mean its defaults.
func channelInit(options *C.rtcstack_dc_options) (*webrtc.DataChannelInit, error) {
	if options == nil {
		return nil, nil
	}
	init := &webrtc.DataChannelInit{}
	ordered := options.ordered != 0
	init.Ordered = &ordered
	limit := func(name string, v C.int32_t, max int) (*uint16, error) {
		if v < 0 {
			return nil, nil
		}
		if int(v) > max {
			return nil, fmt.Errorf("rtcstack: %s %d is out of range", name, int(v))
		}
		u := uint16(v)
		return &u, nil
	}
	var err error
	if init.MaxRetransmits, err = limit("max_retransmits", options.max_retransmits, 0xFFFF); err != nil {
		return nil, err
	}
	if init.MaxPacketLifeTime, err = limit("max_packet_life_time_ms", options.max_packet_life_time_ms, 0xFFFF); err != nil {
		return nil, err
	}
	if protocol := goString(options.protocol); protocol != "" {
		init.Protocol = &protocol
	}
	if init.ID, err = limit("negotiated_id", options.negotiated_id, 0xFFFE); err != nil {
		return nil, err
	}
	if init.ID != nil {
		negotiated := true
		init.Negotiated = &negotiated
	}
	return init, nil
}

//export rtcstack_dc_set_callbacks
func rtcstack_dc_set_callbacks(h C.rtcstack_handle, callbacks *C.rtcstack_dc_callbacks, user unsafe.Pointer, errOut *C.rtcstack_buffer) C.rtcstack_status {
	clearBuffer(errOut)
	c, err := lookupChannel(h)
	if err != nil {
		return fail(errOut, err)
	}
	c.mu.Lock()
	if c.installed {
		c.mu.Unlock()
		return fail(errOut, errors.New("rtcstack: the channel's callbacks are installed already"))
	}
	if callbacks != nil {
		c.cbs = *callbacks
	}
	c.user = user
	c.installed = true
	// An event that happened before the callbacks came is delivered now, once; the stack
	// stores the ready state before it reports the change, and the report takes c.mu.
	state := c.dc.ReadyState()
	deliverOpen := state == webrtc.DataChannelStateOpen && !c.openDelivered
	deliverClose := state == webrtc.DataChannelStateClosed && !c.closeDelivered
	c.openDelivered = c.openDelivered || deliverOpen
	c.closeDelivered = c.closeDelivered || deliverClose
	c.ready.Broadcast()
	c.mu.Unlock()
	if deliverOpen {
		go c.fire(c.cbs.open)
	}
	if deliverClose {
		go c.fire(c.cbs.close)
	}
	return statusOK
}

//export rtcstack_dc_label
func rtcstack_dc_label(h C.rtcstack_handle, out *C.rtcstack_buffer, errOut *C.rtcstack_buffer) C.rtcstack_status {
	clearBuffer(out)
	return onHandle(h, errOut, func(c *channel) error {
		setBuffer(out, []byte(c.dc.Label()))
		return nil
	})
}

//export rtcstack_dc_ready_state
func rtcstack_dc_ready_state(h C.rtcstack_handle) C.int {
	c, err := lookupChannel(h)
	if err != nil {
		return -1
	}
	return C.int(c.dc.ReadyState())
}

//export rtcstack_dc_send
func rtcstack_dc_send(h C.rtcstack_handle, data *C.uint8_t, n C.size_t, isText C.int, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return onHandle(h, errOut, func(c *channel) error {
		// The stack may keep the bytes queued after the call, so it gets its own copy.
		payload := append([]byte{}, borrowBytes(data, n)...)
		if isText != 0 {
			return c.dc.SendText(string(payload))
		}
		return c.dc.Send(payload)
	})
}

//export rtcstack_dc_buffered_amount
func rtcstack_dc_buffered_amount(h C.rtcstack_handle, out *C.uint64_t, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return onHandle(h, errOut, func(c *channel) error {
		if out == nil {
			return errMissingOutput
		}
		*out = C.uint64_t(c.dc.BufferedAmount())
		return nil
	})
}

//export rtcstack_dc_set_buffered_amount_low_threshold
func rtcstack_dc_set_buffered_amount_low_threshold(h C.rtcstack_handle, threshold C.uint64_t, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return onHandle(h, errOut, func(c *channel) error {
		c.dc.SetBufferedAmountLowThreshold(uint64(threshold))
		return nil
	})
}

//export rtcstack_dc_close
func rtcstack_dc_close(h C.rtcstack_handle, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return onHandle(h, errOut, func(c *channel) error { return c.dc.Close() })
}
