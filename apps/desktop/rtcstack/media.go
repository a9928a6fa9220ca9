package main

/*
#include <stdlib.h>
#include "rtcstack_types.h"
#include "trampolines.h"
*/
import "C"

import (
	"errors"
	"fmt"
	"sync"
	"time"
	"unsafe"

	"github.com/pion/rtcp"
	"github.com/pion/rtp"
	"github.com/pion/rtp/codecs"
	"github.com/pion/webrtc/v3"
	"github.com/pion/webrtc/v3/pkg/media/samplebuilder"
)

type localTrack struct {
	track *webrtc.TrackLocalStaticRTP
}

// sender is the RTP sender that adding a local track returned.
type sender struct {
	peer   *peer
	sender *webrtc.RTPSender

	mu      sync.Mutex
	reading bool
}

type remoteTrack struct {
	peer  *peer
	track *webrtc.TrackRemote

	mu      sync.Mutex
	reading bool
}

// startReading marks a reader as started; a sender or track is read by one reader only.
func startReading(mu *sync.Mutex, reading *bool) error {
	mu.Lock()
	defer mu.Unlock()
	if *reading {
		return errors.New("rtcstack: a reader is running already")
	}
	*reading = true
	return nil
}

// endReader makes the final call of a reader.
func endReader(end C.rtcstack_end_fn, user unsafe.Pointer, reason string) {
	if end == nil {
		return
	}
	text, n := cText(reason)
	defer C.free(unsafe.Pointer(text))
	C.rtcstack_call_end(end, user, text, n)
}

const stoppedByReader = "stopped by the reader's callback"

// describeRTCP appends the C description of parsed RTCP packets to packets and blocks.
func describeRTCP(parsed []rtcp.Packet, packets []C.rtcstack_rtcp_packet, blocks []C.rtcstack_report_block) ([]C.rtcstack_rtcp_packet, []C.rtcstack_report_block) {
	for _, p := range parsed {
		d := C.rtcstack_rtcp_packet{_type: C.RTCSTACK_RTCP_OTHER, first_block: C.size_t(len(blocks))}
		mark := func(kind C.int, sender, media uint32) {
			d._type, d.sender_ssrc, d.media_ssrc = kind, C.uint32_t(sender), C.uint32_t(media)
		}
		var reports []rtcp.ReceptionReport
		switch v := p.(type) {
		case *rtcp.SenderReport:
			mark(C.RTCSTACK_RTCP_SENDER_REPORT, v.SSRC, 0)
			reports = v.Reports
		case *rtcp.ReceiverReport:
			mark(C.RTCSTACK_RTCP_RECEIVER_REPORT, v.SSRC, 0)
			reports = v.Reports
		case *rtcp.SourceDescription:
			d._type = C.RTCSTACK_RTCP_SOURCE_DESCRIPTION
		case *rtcp.Goodbye:
			d._type = C.RTCSTACK_RTCP_GOODBYE
		case *rtcp.PictureLossIndication:
			mark(C.RTCSTACK_RTCP_PICTURE_LOSS, v.SenderSSRC, v.MediaSSRC)
		case *rtcp.FullIntraRequest:
			mark(C.RTCSTACK_RTCP_FULL_INTRA, v.SenderSSRC, v.MediaSSRC)
		case *rtcp.TransportLayerNack:
			mark(C.RTCSTACK_RTCP_NACK, v.SenderSSRC, v.MediaSSRC)
			for _, pair := range v.Nacks {
				d.nack_count += C.uint32_t(len(pair.PacketList()))
			}
		case *rtcp.ReceiverEstimatedMaximumBitrate:
			mark(C.RTCSTACK_RTCP_REMB, v.SenderSSRC, 0)
		case *rtcp.TransportLayerCC:
			mark(C.RTCSTACK_RTCP_TRANSPORT_CC, v.SenderSSRC, v.MediaSSRC)
		case *rtcp.SliceLossIndication:
			mark(C.RTCSTACK_RTCP_SLICE_LOSS, v.SenderSSRC, v.MediaSSRC)
		case *rtcp.ExtendedReport:
			mark(C.RTCSTACK_RTCP_EXTENDED_REPORT, v.SenderSSRC, 0)
		}
		for _, r := range reports {
			blocks = append(blocks, C.rtcstack_report_block{
				ssrc:               C.uint32_t(r.SSRC),
				fraction_lost:      C.uint8_t(r.FractionLost),
				total_lost:         C.uint32_t(r.TotalLost),
				last_sequence:      C.uint32_t(r.LastSequenceNumber),
				jitter:             C.uint32_t(r.Jitter),
				last_sender_report: C.uint32_t(r.LastSenderReport),
				delay:              C.uint32_t(r.Delay),
			})
		}
		d.block_count = C.size_t(len(reports))
		packets = append(packets, d)
	}
	return packets, blocks
}

//export rtcstack_rtcp_parse
func rtcstack_rtcp_parse(data *C.uint8_t, n C.size_t, packets *C.rtcstack_rtcp_packet, packetCapacity C.size_t, packetCount *C.size_t, blocks *C.rtcstack_report_block, blockCapacity C.size_t, blockCount *C.size_t, errOut *C.rtcstack_buffer) (status C.rtcstack_status) {
	clearBuffer(errOut)
	defer recoverInto(errOut, &status)
	if packetCount == nil || blockCount == nil {
		return fail(errOut, errMissingOutput)
	}
	*packetCount, *blockCount = 0, 0
	if (packetCapacity > 0 && packets == nil) || (blockCapacity > 0 && blocks == nil) {
		return fail(errOut, errMissingOutput)
	}
	parsed, err := rtcp.Unmarshal(append([]byte(nil), borrowBytes(data, n)...))
	if err != nil {
		return fail(errOut, err)
	}
	ps, bs := describeRTCP(parsed, nil, nil)
	copy(unsafe.Slice(packets, int(packetCapacity)), ps)
	copy(unsafe.Slice(blocks, int(blockCapacity)), bs)
	*packetCount, *blockCount = C.size_t(len(ps)), C.size_t(len(bs))
	return statusOK
}

//export rtcstack_sender_read_rtcp
func rtcstack_sender_read_rtcp(h C.rtcstack_handle, bufferSize C.size_t, packet C.rtcstack_rtcp_fn, end C.rtcstack_end_fn, user unsafe.Pointer, errOut *C.rtcstack_buffer) C.rtcstack_status {
	clearBuffer(errOut)
	if packet == nil {
		return fail(errOut, errors.New("rtcstack: missing callback"))
	}
	s, err := lookup[*sender](h)
	if err != nil {
		return fail(errOut, err)
	}
	if bufferSize == 0 {
		bufferSize = 1500
	}
	if err := startReading(&s.mu, &s.reading); err != nil {
		return fail(errOut, err)
	}
	p := s.peer
	if err := p.beginFinal(); err != nil {
		return fail(errOut, err)
	}
	go func() {
		defer p.finals.Done()
		// One buffer and one pair of description slices serve the reader's whole life.
		buffer := make([]byte, int(bufferSize))
		var packets []C.rtcstack_rtcp_packet
		var blocks []C.rtcstack_report_block
		reason := ""
		for reason == "" {
			n, _, err := s.sender.Read(buffer)
			if err != nil {
				reason = err.Error()
				break
			}
			packets, blocks = packets[:0], blocks[:0]
			parsedOK := C.int(0)
			if parsed, err := rtcp.Unmarshal(buffer[:n]); err == nil {
				packets, blocks = describeRTCP(parsed, packets, blocks)
				parsedOK = 1
			}
			var packetsPtr *C.rtcstack_rtcp_packet
			var blocksPtr *C.rtcstack_report_block
			if len(packets) > 0 {
				packetsPtr = &packets[0]
			}
			if len(blocks) > 0 {
				blocksPtr = &blocks[0]
			}
			goOn := true
			ran := p.invoke(func() {
				goOn = C.rtcstack_call_rtcp(packet, user, dataPointer(buffer[:n]), C.size_t(n), parsedOK,
					packetsPtr, C.size_t(len(packets)), blocksPtr, C.size_t(len(blocks))) != 0
			})
			if !ran {
				reason = errClosed.Error()
			} else if !goOn {
				reason = stoppedByReader
			}
		}
		endReader(end, user, reason)
	}()
	return statusOK
}

func parseRTP(b []byte, out *C.rtcstack_rtp_header) error {
	var packet rtp.Packet
	if err := packet.Unmarshal(b); err != nil {
		return err
	}
	marker := C.int(0)
	if packet.Marker {
		marker = 1
	}
	out.marker = marker
	out.payload_type = C.uint8_t(packet.PayloadType)
	out.sequence_number = C.uint16_t(packet.SequenceNumber)
	out.timestamp = C.uint32_t(packet.Timestamp)
	out.ssrc = C.uint32_t(packet.SSRC)
	out.payload_offset = C.size_t(packet.Header.MarshalSize())
	out.payload_len = C.size_t(len(packet.Payload))
	return nil
}

//export rtcstack_rtp_parse
func rtcstack_rtp_parse(data *C.uint8_t, n C.size_t, out *C.rtcstack_rtp_header, errOut *C.rtcstack_buffer) (status C.rtcstack_status) {
	clearBuffer(errOut)
	defer recoverInto(errOut, &status)
	if out == nil {
		return fail(errOut, errMissingOutput)
	}
	if err := parseRTP(append([]byte(nil), borrowBytes(data, n)...), out); err != nil {
		return fail(errOut, err)
	}
	return statusOK
}

//export rtcstack_track_remote_read
func rtcstack_track_remote_read(h C.rtcstack_handle, packet C.rtcstack_rtp_fn, end C.rtcstack_end_fn, user unsafe.Pointer, errOut *C.rtcstack_buffer) C.rtcstack_status {
	clearBuffer(errOut)
	if packet == nil {
		return fail(errOut, errors.New("rtcstack: missing callback"))
	}
	t, err := lookup[*remoteTrack](h)
	if err != nil {
		return fail(errOut, err)
	}
	if err := startReading(&t.mu, &t.reading); err != nil {
		return fail(errOut, err)
	}
	p := t.peer
	if err := p.beginFinal(); err != nil {
		return fail(errOut, err)
	}
	go func() {
		defer p.finals.Done()
		buffer := make([]byte, 1500)
		var header C.rtcstack_rtp_header
		reason := ""
		for reason == "" {
			n, _, err := t.track.Read(buffer)
			if err != nil {
				reason = err.Error()
				break
			}
			// The stack has parsed the packet already; one it could not parse is not given.
			if parseRTP(buffer[:n], &header) != nil {
				continue
			}
			goOn := true
			ran := p.invoke(func() {
				goOn = C.rtcstack_call_rtp(packet, user, dataPointer(buffer[:n]), C.size_t(n), &header) != 0
			})
			if !ran {
				reason = errClosed.Error()
			} else if !goOn {
				reason = stoppedByReader
			}
		}
		endReader(end, user, reason)
	}()
	return statusOK
}

//export rtcstack_track_local_new
func rtcstack_track_local_new(codec *C.rtcstack_codec_capability, id C.rtcstack_str, streamID C.rtcstack_str, out *C.rtcstack_handle, errOut *C.rtcstack_buffer) C.rtcstack_status {
	clearBuffer(errOut)
	if out == nil || codec == nil {
		return fail(errOut, errMissingOutput)
	}
	capability := webrtc.RTPCodecCapability{
		MimeType:    goString(codec.mime_type),
		ClockRate:   uint32(codec.clock_rate),
		Channels:    uint16(codec.channels),
		SDPFmtpLine: goString(codec.fmtp),
	}
	track, err := webrtc.NewTrackLocalStaticRTP(capability, goString(id), goString(streamID))
	if err != nil {
		return fail(errOut, err)
	}
	*out = C.rtcstack_handle(newHandle(&localTrack{track: track}))
	return statusOK
}

//export rtcstack_track_local_write_rtp
func rtcstack_track_local_write_rtp(h C.rtcstack_handle, data *C.uint8_t, n C.size_t, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return onPacket(h, data, n, errOut, func(t *localTrack, packet *rtp.Packet) error {
		return t.track.WriteRTP(packet)
	})
}

// onPacket parses an RTP packet from a copy of C's bytes (so that it may be kept) and hands
// it to f with the object named by h.
func onPacket[T any](h C.rtcstack_handle, data *C.uint8_t, n C.size_t, errOut *C.rtcstack_buffer, f func(T, *rtp.Packet) error) (status C.rtcstack_status) {
	defer recoverInto(errOut, &status)
	return onHandle(h, errOut, func(obj T) error {
		packet := &rtp.Packet{}
		if err := packet.Unmarshal(append([]byte(nil), borrowBytes(data, n)...)); err != nil {
			return err
		}
		return f(obj, packet)
	})
}

// packetizer is not safe for concurrent use in the stack; its mutex makes it so.
type packetizer struct {
	mu sync.Mutex
	p  rtp.Packetizer
}

//export rtcstack_packetizer_new_vp8
func rtcstack_packetizer_new_vp8(mtu C.uint16_t, payloadType C.uint8_t, ssrc C.uint32_t, pictureID C.int, clockRate C.uint32_t, out *C.rtcstack_handle, errOut *C.rtcstack_buffer) C.rtcstack_status {
	clearBuffer(errOut)
	if out == nil {
		return fail(errOut, errMissingOutput)
	}
	// The stack's packetizer takes the 12-byte RTP header off the MTU, and the payloader
	// needs room for its descriptor and at least one byte after it.
	if mtu <= 12+4 {
		return fail(errOut, fmt.Errorf("rtcstack: MTU %d leaves no room for a VP8 payload", int(mtu)))
	}
	if clockRate == 0 {
		return fail(errOut, errors.New("rtcstack: the clock rate must not be 0"))
	}
	payloader := &codecs.VP8Payloader{EnablePictureID: pictureID != 0}
	p := rtp.NewPacketizer(uint16(mtu), uint8(payloadType), uint32(ssrc), payloader, rtp.NewRandomSequencer(), uint32(clockRate))
	*out = C.rtcstack_handle(newHandle(&packetizer{p: p}))
	return statusOK
}

//export rtcstack_packetizer_skip_samples
func rtcstack_packetizer_skip_samples(h C.rtcstack_handle, samples C.uint32_t, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return onHandle(h, errOut, func(pz *packetizer) error {
		pz.mu.Lock()
		defer pz.mu.Unlock()
		pz.p.SkipSamples(uint32(samples))
		return nil
	})
}

func (pz *packetizer) packetize(frame []byte, samples uint32) []*rtp.Packet {
	pz.mu.Lock()
	defer pz.mu.Unlock()
	return pz.p.Packetize(frame, samples)
}

//export rtcstack_packet_list_free
func rtcstack_packet_list_free(list *C.rtcstack_packet_list) {
	if list == nil || list.packets == nil {
		return
	}
	for i := range unsafe.Slice(list.packets, int(list.count)) {
		rtcstack_buffer_free((*C.rtcstack_buffer)(unsafe.Add(unsafe.Pointer(list.packets), uintptr(i)*unsafe.Sizeof(C.rtcstack_buffer{}))))
	}
	C.free(unsafe.Pointer(list.packets))
	list.packets = nil
	list.count = 0
}

//export rtcstack_packetizer_packetize
func rtcstack_packetizer_packetize(h C.rtcstack_handle, frame *C.uint8_t, n C.size_t, samples C.uint32_t, out *C.rtcstack_packet_list, errOut *C.rtcstack_buffer) C.rtcstack_status {
	clearBuffer(errOut)
	if out == nil {
		return fail(errOut, errMissingOutput)
	}
	out.packets, out.count = nil, 0
	pz, err := lookup[*packetizer](h)
	if err != nil {
		return fail(errOut, err)
	}
	packets := pz.packetize(borrowBytes(frame, n), uint32(samples))
	var marshalled [][]byte
	for _, packet := range packets {
		b, err := packet.Marshal()
		if err != nil {
			return fail(errOut, err)
		}
		marshalled = append(marshalled, b)
	}
	if len(marshalled) == 0 {
		return statusOK
	}
	list := (*C.rtcstack_buffer)(C.calloc(C.size_t(len(marshalled)), C.size_t(unsafe.Sizeof(C.rtcstack_buffer{}))))
	if list == nil {
		panic("rtcstack: out of memory")
	}
	entries := unsafe.Slice(list, len(marshalled))
	for i, b := range marshalled {
		setBuffer(&entries[i], b)
	}
	out.packets, out.count = list, C.size_t(len(marshalled))
	return statusOK
}

//export rtcstack_packetizer_write_frame
func rtcstack_packetizer_write_frame(h C.rtcstack_handle, trackHandle C.rtcstack_handle, frame *C.uint8_t, n C.size_t, samples C.uint32_t, written *C.size_t, errOut *C.rtcstack_buffer) C.rtcstack_status {
	clearBuffer(errOut)
	if written != nil {
		*written = 0
	}
	pz, err := lookup[*packetizer](h)
	if err != nil {
		return fail(errOut, err)
	}
	t, err := lookup[*localTrack](trackHandle)
	if err != nil {
		return fail(errOut, err)
	}
	for _, packet := range pz.packetize(borrowBytes(frame, n), uint32(samples)) {
		if err := t.track.WriteRTP(packet); err != nil {
			return fail(errOut, err)
		}
		if written != nil {
			*written++
		}
	}
	return statusOK
}

//export rtcstack_vp8_depacketize
func rtcstack_vp8_depacketize(payload *C.uint8_t, n C.size_t, out *C.rtcstack_vp8_descriptor, errOut *C.rtcstack_buffer) (status C.rtcstack_status) {
	clearBuffer(errOut)
	defer recoverInto(errOut, &status)
	if out == nil {
		return fail(errOut, errMissingOutput)
	}
	data := borrowBytes(payload, n)
	var packet codecs.VP8Packet
	rest, err := packet.Unmarshal(data)
	if err != nil {
		return fail(errOut, err)
	}
	out.start = C.int(packet.S)
	out.partition_index = C.uint8_t(packet.PID)
	out.has_picture_id = C.int(packet.I)
	out.picture_id = C.uint16_t(packet.PictureID)
	out.payload_offset = C.size_t(len(data) - len(rest))
	return statusOK
}

// sampleBuilder is not safe for concurrent use in the stack; its mutex makes it so.
type sampleBuilder struct {
	mu sync.Mutex
	b  *samplebuilder.SampleBuilder
}

//export rtcstack_samplebuilder_new_vp8
func rtcstack_samplebuilder_new_vp8(maxLate C.uint16_t, sampleRate C.uint32_t, maxDelayMs C.uint32_t, out *C.rtcstack_handle, errOut *C.rtcstack_buffer) C.rtcstack_status {
	clearBuffer(errOut)
	if out == nil {
		return fail(errOut, errMissingOutput)
	}
	if maxLate == 0 || sampleRate == 0 {
		return fail(errOut, errors.New("rtcstack: the sample builder needs a packet span and a sample rate"))
	}
	var options []samplebuilder.Option
	if maxDelayMs > 0 {
		options = append(options, samplebuilder.WithMaxTimeDelay(time.Duration(maxDelayMs)*time.Millisecond))
	}
	b := samplebuilder.New(uint16(maxLate), &codecs.VP8Packet{}, uint32(sampleRate), options...)
	*out = C.rtcstack_handle(newHandle(&sampleBuilder{b: b}))
	return statusOK
}

//export rtcstack_samplebuilder_push
func rtcstack_samplebuilder_push(h C.rtcstack_handle, data *C.uint8_t, n C.size_t, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return onPacket(h, data, n, errOut, func(sb *sampleBuilder, packet *rtp.Packet) error {
		sb.mu.Lock()
		defer sb.mu.Unlock()
		sb.b.Push(packet)
		return nil
	})
}

//export rtcstack_samplebuilder_pop
func rtcstack_samplebuilder_pop(h C.rtcstack_handle, out *C.rtcstack_sample, errOut *C.rtcstack_buffer) (status C.rtcstack_status) {
	clearBuffer(errOut)
	defer recoverInto(errOut, &status)
	if out == nil {
		return fail(errOut, errMissingOutput)
	}
	clearBuffer(&out.data)
	sb, err := lookup[*sampleBuilder](h)
	if err != nil {
		return fail(errOut, err)
	}
	sb.mu.Lock()
	sample := sb.b.Pop()
	sb.mu.Unlock()
	if sample == nil {
		return statusNone
	}
	setBuffer(&out.data, sample.Data)
	out.packet_timestamp = C.uint32_t(sample.PacketTimestamp)
	out.dropped_packets = C.uint16_t(sample.PrevDroppedPackets)
	return statusOK
}
