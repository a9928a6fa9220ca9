package main

/*
#include <stdlib.h>
#include <string.h>
#include "rtcstack_types.h"
#include "trampolines.h"
*/
import "C"

import (
	"encoding/json"
	"errors"
	"fmt"
	"sync"
	"time"
	"unsafe"

	"github.com/pion/rtcp"
	"github.com/pion/webrtc/v3"
)

var errClosed = errors.New("rtcstack: the peer connection is closed")

// peer is one peer connection with the C callbacks registered on it. Every callback into C
// for the connection and what belongs to it passes its gate; closing shuts the gate.
type peer struct {
	pc   *webrtc.PeerConnection
	cbs  C.rtcstack_pc_callbacks
	user unsafe.Pointer
	gate *gate

	mu       sync.Mutex
	closing  bool
	closed   chan struct{} // closed when closing begins
	children []uint64
	channels []*channel
	waiters  []chan struct{} // released when gathering completes

	// State changes reach C in the order the stack reported them, from one goroutine of
	// their own: the stack reports some of them inside calls made by C.
	states      []stateChange
	statesReady sync.Cond

	// Final callbacks (a reader's end, a gathering notification) are delivered even while
	// the connection closes; close waits for them.
	finals sync.WaitGroup

	closeOnce sync.Once
	closeErr  error
}

type stateChange struct {
	fn    C.rtcstack_state_fn
	state int
}

// invoke runs a callback into C unless the connection is closing.
func (p *peer) invoke(f func()) bool {
	return p.gate.run(f)
}

// adopt registers an object that belongs to the connection and returns its new handle.
func (p *peer) adopt(obj interface{}) (uint64, error) {
	p.mu.Lock()
	defer p.mu.Unlock()
	if p.closing {
		return 0, errClosed
	}
	h := newHandle(obj)
	p.children = append(p.children, h)
	return h, nil
}

// beginFinal counts one final callback to come, unless the connection is closing.
func (p *peer) beginFinal() error {
	p.mu.Lock()
	defer p.mu.Unlock()
	if p.closing {
		return errClosed
	}
	p.finals.Add(1)
	return nil
}

func (p *peer) close() error {
	p.closeOnce.Do(func() {
		p.mu.Lock()
		p.closing = true
		close(p.closed)
		channels := p.channels
		p.statesReady.Broadcast()
		p.mu.Unlock()
		for _, c := range channels {
			c.stop()
		}
		p.gate.close()
		p.closeErr = p.pc.Close()
		p.finals.Wait()
	})
	return p.closeErr
}

func (p *peer) release() {
	p.close()
	p.mu.Lock()
	children := p.children
	p.children = nil
	p.mu.Unlock()
	for _, h := range children {
		dropHandle(h)
	}
}

func (p *peer) gatheringCompleted() {
	p.mu.Lock()
	waiters := p.waiters
	p.waiters = nil
	p.mu.Unlock()
	for _, w := range waiters {
		close(w)
	}
}

// gatheringWaiter returns a channel released when gathering is complete, or nil when it is
// complete already.
func (p *peer) gatheringWaiter() (chan struct{}, error) {
	p.mu.Lock()
	defer p.mu.Unlock()
	if p.closing {
		return nil, errClosed
	}
	// The gatherer stores its state before it reports it, and the report takes p.mu, so a
	// completion is either seen here or releases the waiter added here.
	if p.pc.ICEGatheringState() == webrtc.ICEGatheringStateComplete {
		return nil, nil
	}
	w := make(chan struct{})
	p.waiters = append(p.waiters, w)
	return w, nil
}

func (p *peer) dropWaiter(w chan struct{}) {
	p.mu.Lock()
	defer p.mu.Unlock()
	for i, x := range p.waiters {
		if x == w {
			p.waiters = append(p.waiters[:i], p.waiters[i+1:]...)
			return
		}
	}
}

func (p *peer) forwardState(fn C.rtcstack_state_fn, state int) {
	if fn == nil {
		return
	}
	p.mu.Lock()
	defer p.mu.Unlock()
	if !p.closing {
		p.states = append(p.states, stateChange{fn, state})
		p.statesReady.Signal()
	}
}

// dispatchStates delivers queued state changes until the connection closes.
func (p *peer) dispatchStates() {
	for {
		p.mu.Lock()
		for len(p.states) == 0 && !p.closing {
			p.statesReady.Wait()
		}
		if p.closing {
			p.states = nil
			p.mu.Unlock()
			return
		}
		change := p.states[0]
		p.states = p.states[1:]
		p.mu.Unlock()
		p.invoke(func() { C.rtcstack_call_state(change.fn, p.user, C.int(change.state)) })
	}
}

func (p *peer) installHandlers() {
	p.pc.OnConnectionStateChange(func(s webrtc.PeerConnectionState) {
		p.forwardState(p.cbs.connection_state, int(s))
	})
	p.pc.OnICEConnectionStateChange(func(s webrtc.ICEConnectionState) {
		p.forwardState(p.cbs.ice_connection_state, int(s))
	})
	p.pc.OnSignalingStateChange(func(s webrtc.SignalingState) {
		p.forwardState(p.cbs.signaling_state, int(s))
	})
	p.pc.OnICEGatheringStateChange(func(s webrtc.ICEGathererState) {
		if s == webrtc.ICEGathererStateComplete {
			p.gatheringCompleted()
		}
		p.forwardState(p.cbs.ice_gathering_state, int(s))
	})
	if p.cbs.data_channel != nil {
		p.pc.OnDataChannel(p.announced)
	}
	if p.cbs.track != nil {
		p.pc.OnTrack(p.trackArrived)
	}
}

// announced runs on the stack's thread before the channel opens: the stack starts reading
// the channel only after this returns, so the message handler installed here sees every
// message.
func (p *peer) announced(d *webrtc.DataChannel) {
	c := newChannel(p, d)
	h, err := p.adopt(c)
	if err != nil {
		return
	}
	label := d.Label()
	text, n := cText(label)
	defer C.free(unsafe.Pointer(text))
	p.invoke(func() { C.rtcstack_call_channel(p.cbs.data_channel, p.user, C.rtcstack_handle(h), text, n) })
}

func (p *peer) trackArrived(t *webrtc.TrackRemote, _ *webrtc.RTPReceiver) {
	h, err := p.adopt(&remoteTrack{peer: p, track: t})
	if err != nil {
		return
	}
	codec := t.Codec()
	var info C.rtcstack_track_info
	info.kind = C.int(t.Kind())
	info.clock_rate = C.uint32_t(codec.ClockRate)
	info.channels = C.uint16_t(codec.Channels)
	info.payload_type = C.uint8_t(t.PayloadType())
	info.ssrc = C.uint32_t(t.SSRC())
	var texts []*C.char
	borrow := func(s string) C.rtcstack_str {
		text, n := cText(s)
		texts = append(texts, text)
		return C.rtcstack_str{data: text, len: n}
	}
	info.mime_type = borrow(codec.MimeType)
	info.id = borrow(t.ID())
	info.stream_id = borrow(t.StreamID())
	defer func() {
		for _, text := range texts {
			C.free(unsafe.Pointer(text))
		}
	}()
	p.invoke(func() { C.rtcstack_call_track(p.cbs.track, p.user, C.rtcstack_handle(h), &info) })
}

func lookupPeer(h C.rtcstack_handle) (*peer, error) {
	return lookup[*peer](h)
}

//export rtcstack_pc_new
func rtcstack_pc_new(apiHandle C.rtcstack_handle, configuration *C.rtcstack_configuration, callbacks *C.rtcstack_pc_callbacks, user unsafe.Pointer, out *C.rtcstack_handle, errOut *C.rtcstack_buffer) C.rtcstack_status {
	clearBuffer(errOut)
	if out == nil {
		return fail(errOut, errMissingOutput)
	}
	factory, err := lookup[*api](apiHandle)
	if err != nil {
		return fail(errOut, err)
	}
	var config webrtc.Configuration
	if configuration != nil {
		if configuration.ice_server_count > 0 && configuration.ice_servers == nil {
			return fail(errOut, errors.New("rtcstack: missing ICE server list"))
		}
		for _, s := range unsafe.Slice(configuration.ice_servers, int(configuration.ice_server_count)) {
			if s.url_count > 0 && s.urls == nil {
				return fail(errOut, errors.New("rtcstack: missing ICE server URL list"))
			}
			server := webrtc.ICEServer{Username: goString(s.username), Credential: goString(s.credential)}
			for _, u := range unsafe.Slice(s.urls, int(s.url_count)) {
				server.URLs = append(server.URLs, goString(u))
			}
			config.ICEServers = append(config.ICEServers, server)
		}
		switch configuration.ice_transport_policy {
		case C.RTCSTACK_ICE_POLICY_ALL:
			config.ICETransportPolicy = webrtc.ICETransportPolicyAll
		case C.RTCSTACK_ICE_POLICY_RELAY:
			config.ICETransportPolicy = webrtc.ICETransportPolicyRelay
		default:
			return fail(errOut, fmt.Errorf("rtcstack: unknown ICE transport policy %d", int(configuration.ice_transport_policy)))
		}
	}
	pc, err := factory.api.NewPeerConnection(config)
	if err != nil {
		return fail(errOut, err)
	}
	p := &peer{pc: pc, user: user, gate: newGate(), closed: make(chan struct{})}
	p.statesReady.L = &p.mu
	if callbacks != nil {
		p.cbs = *callbacks
	}
	go p.dispatchStates()
	p.installHandlers()
	*out = C.rtcstack_handle(newHandle(p))
	return statusOK
}

func describe(d *webrtc.SessionDescription, out *C.rtcstack_buffer) error {
	text, err := json.Marshal(d)
	if err != nil {
		return err
	}
	setBuffer(out, text)
	return nil
}

func parseDescription(s C.rtcstack_str) (webrtc.SessionDescription, error) {
	var d webrtc.SessionDescription
	if err := json.Unmarshal([]byte(goString(s)), &d); err != nil {
		return d, fmt.Errorf("rtcstack: bad session description: %w", err)
	}
	return d, nil
}

// createDescription makes an offer or an answer with make and hands it out as JSON.
func createDescription(h C.rtcstack_handle, out *C.rtcstack_buffer, errOut *C.rtcstack_buffer, make func(*webrtc.PeerConnection) (webrtc.SessionDescription, error)) (status C.rtcstack_status) {
	clearBuffer(out)
	defer recoverInto(errOut, &status)
	return onHandle(h, errOut, func(p *peer) error {
		d, err := make(p.pc)
		if err != nil {
			return err
		}
		return describe(&d, out)
	})
}

//export rtcstack_pc_create_offer
func rtcstack_pc_create_offer(h C.rtcstack_handle, iceRestart C.int, voiceActivityDetection C.int, out *C.rtcstack_buffer, errOut *C.rtcstack_buffer) C.rtcstack_status {
	options := &webrtc.OfferOptions{ICERestart: iceRestart != 0}
	options.VoiceActivityDetection = voiceActivityDetection != 0
	return createDescription(h, out, errOut, func(pc *webrtc.PeerConnection) (webrtc.SessionDescription, error) {
		return pc.CreateOffer(options)
	})
}

//export rtcstack_pc_create_answer
func rtcstack_pc_create_answer(h C.rtcstack_handle, out *C.rtcstack_buffer, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return createDescription(h, out, errOut, func(pc *webrtc.PeerConnection) (webrtc.SessionDescription, error) {
		return pc.CreateAnswer(nil)
	})
}

// applyDescription parses a JSON description and hands it to apply.
func applyDescription(h C.rtcstack_handle, description C.rtcstack_str, errOut *C.rtcstack_buffer, apply func(*webrtc.PeerConnection, webrtc.SessionDescription) error) (status C.rtcstack_status) {
	defer recoverInto(errOut, &status)
	return onHandle(h, errOut, func(p *peer) error {
		d, err := parseDescription(description)
		if err != nil {
			return err
		}
		return apply(p.pc, d)
	})
}

//export rtcstack_pc_set_local_description
func rtcstack_pc_set_local_description(h C.rtcstack_handle, description C.rtcstack_str, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return applyDescription(h, description, errOut, (*webrtc.PeerConnection).SetLocalDescription)
}

//export rtcstack_pc_set_remote_description
func rtcstack_pc_set_remote_description(h C.rtcstack_handle, description C.rtcstack_str, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return applyDescription(h, description, errOut, (*webrtc.PeerConnection).SetRemoteDescription)
}

func readDescription(h C.rtcstack_handle, out *C.rtcstack_buffer, errOut *C.rtcstack_buffer, pick func(*webrtc.PeerConnection) *webrtc.SessionDescription) C.rtcstack_status {
	clearBuffer(out)
	return onHandle(h, errOut, func(p *peer) error {
		d := pick(p.pc)
		if d == nil {
			return errNothing
		}
		return describe(d, out)
	})
}

//export rtcstack_pc_local_description
func rtcstack_pc_local_description(h C.rtcstack_handle, out *C.rtcstack_buffer, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return readDescription(h, out, errOut, (*webrtc.PeerConnection).LocalDescription)
}

//export rtcstack_pc_remote_description
func rtcstack_pc_remote_description(h C.rtcstack_handle, out *C.rtcstack_buffer, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return readDescription(h, out, errOut, (*webrtc.PeerConnection).RemoteDescription)
}

//export rtcstack_pc_notify_gathering_complete
func rtcstack_pc_notify_gathering_complete(h C.rtcstack_handle, done C.rtcstack_done_fn, user unsafe.Pointer, errOut *C.rtcstack_buffer) C.rtcstack_status {
	clearBuffer(errOut)
	if done == nil {
		return fail(errOut, errors.New("rtcstack: missing callback"))
	}
	p, err := lookupPeer(h)
	if err != nil {
		return fail(errOut, err)
	}
	if err := p.beginFinal(); err != nil {
		return statusClosed
	}
	w, err := p.gatheringWaiter()
	if err != nil {
		p.finals.Done()
		return statusClosed
	}
	go func() {
		defer p.finals.Done()
		status := statusOK
		if w != nil {
			select {
			case <-w:
			case <-p.closed:
				status = statusClosed
			}
		}
		C.rtcstack_call_done(done, user, C.int(status))
	}()
	return statusOK
}

//export rtcstack_pc_wait_gathering_complete
func rtcstack_pc_wait_gathering_complete(h C.rtcstack_handle, timeoutMs C.uint32_t, errOut *C.rtcstack_buffer) C.rtcstack_status {
	clearBuffer(errOut)
	p, err := lookupPeer(h)
	if err != nil {
		return fail(errOut, err)
	}
	w, err := p.gatheringWaiter()
	if err != nil {
		return statusClosed
	}
	if w == nil {
		return statusOK
	}
	timer := time.NewTimer(milliseconds(timeoutMs))
	defer timer.Stop()
	select {
	case <-w:
		return statusOK
	case <-p.closed:
		return statusClosed
	case <-timer.C:
		p.dropWaiter(w)
		return statusTimeout
	}
}

func peerState(h C.rtcstack_handle, read func(*webrtc.PeerConnection) int) C.int {
	p, err := lookupPeer(h)
	if err != nil {
		return -1
	}
	return C.int(read(p.pc))
}

//export rtcstack_pc_connection_state
func rtcstack_pc_connection_state(h C.rtcstack_handle) C.int {
	return peerState(h, func(pc *webrtc.PeerConnection) int { return int(pc.ConnectionState()) })
}

//export rtcstack_pc_ice_connection_state
func rtcstack_pc_ice_connection_state(h C.rtcstack_handle) C.int {
	return peerState(h, func(pc *webrtc.PeerConnection) int { return int(pc.ICEConnectionState()) })
}

//export rtcstack_pc_signaling_state
func rtcstack_pc_signaling_state(h C.rtcstack_handle) C.int {
	return peerState(h, func(pc *webrtc.PeerConnection) int { return int(pc.SignalingState()) })
}

//export rtcstack_pc_ice_gathering_state
func rtcstack_pc_ice_gathering_state(h C.rtcstack_handle) C.int {
	return peerState(h, func(pc *webrtc.PeerConnection) int { return int(pc.ICEGatheringState()) })
}

func copyText(dst []C.char, s string) {
	n := len(s)
	if n > len(dst)-1 {
		n = len(dst) - 1
	}
	for i := 0; i < n; i++ {
		dst[i] = C.char(s[i])
	}
	dst[n] = 0
}

func fillCandidate(out *C.rtcstack_candidate, c *webrtc.ICECandidate) {
	out._type = C.int(c.Typ)
	copyText(out.protocol[:], c.Protocol.String())
	copyText(out.address[:], c.Address)
	out.port = C.uint16_t(c.Port)
}

//export rtcstack_pc_selected_candidate_pair
func rtcstack_pc_selected_candidate_pair(h C.rtcstack_handle, out *C.rtcstack_candidate_pair, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return onHandle(h, errOut, func(p *peer) error {
		if out == nil {
			return errMissingOutput
		}
		sctp := p.pc.SCTP()
		if sctp == nil || sctp.Transport() == nil || sctp.Transport().ICETransport() == nil {
			return errNothing
		}
		pair, err := sctp.Transport().ICETransport().GetSelectedCandidatePair()
		if err != nil {
			return err
		}
		if pair == nil || pair.Local == nil || pair.Remote == nil {
			return errNothing
		}
		fillCandidate(&out.local, pair.Local)
		fillCandidate(&out.remote, pair.Remote)
		return nil
	})
}

//export rtcstack_pc_add_track
func rtcstack_pc_add_track(h C.rtcstack_handle, trackHandle C.rtcstack_handle, out *C.rtcstack_handle, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return onHandle(h, errOut, func(p *peer) error {
		if out == nil {
			return errMissingOutput
		}
		track, err := lookup[*localTrack](trackHandle)
		if err != nil {
			return err
		}
		s, err := p.pc.AddTrack(track.track)
		if err != nil {
			return err
		}
		sh, err := p.adopt(&sender{peer: p, sender: s})
		*out = C.rtcstack_handle(sh)
		return err
	})
}

//export rtcstack_pc_write_rtcp
func rtcstack_pc_write_rtcp(h C.rtcstack_handle, data *C.uint8_t, n C.size_t, errOut *C.rtcstack_buffer) (status C.rtcstack_status) {
	defer recoverInto(errOut, &status)
	return onHandle(h, errOut, func(p *peer) error {
		packets, err := rtcp.Unmarshal(append([]byte(nil), borrowBytes(data, n)...))
		if err != nil {
			return err
		}
		return p.pc.WriteRTCP(packets)
	})
}

//export rtcstack_pc_write_pli
func rtcstack_pc_write_pli(h C.rtcstack_handle, mediaSSRC C.uint32_t, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return onHandle(h, errOut, func(p *peer) error {
		return p.pc.WriteRTCP([]rtcp.Packet{&rtcp.PictureLossIndication{MediaSSRC: uint32(mediaSSRC)}})
	})
}

//export rtcstack_pc_close
func rtcstack_pc_close(h C.rtcstack_handle, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return onHandle(h, errOut, (*peer).close)
}
