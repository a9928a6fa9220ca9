package main

/*
#include "rtcstack_types.h"
*/
import "C"

import (
	"errors"
	"fmt"
	"net"
	"sync"
	"time"
	"unsafe"

	"github.com/pion/ice/v2"
	"github.com/pion/interceptor"
	"github.com/pion/interceptor/pkg/nack"
	"github.com/pion/interceptor/pkg/report"
	"github.com/pion/interceptor/pkg/twcc"
	"github.com/pion/sdp/v3"
	"github.com/pion/webrtc/v3"
)

// The media engine and the stage registry are filled in by C and then handed to a factory,
// which uses them for every connection it makes; from then on they are sealed.
type mediaEngine struct {
	mu     sync.Mutex
	sealed bool
	engine webrtc.MediaEngine
}

type interceptorSet struct {
	mu       sync.Mutex
	sealed   bool
	registry interceptor.Registry
}

var errSealed = errors.New("rtcstack: already in use by a connection factory; no more changes")

// changeEngine applies change to the unsealed media engine named by h.
func changeEngine(h C.rtcstack_handle, errOut *C.rtcstack_buffer, change func(*webrtc.MediaEngine) error) C.rtcstack_status {
	return onHandle(h, errOut, func(m *mediaEngine) error {
		m.mu.Lock()
		defer m.mu.Unlock()
		if m.sealed {
			return errSealed
		}
		return change(&m.engine)
	})
}

type settings struct {
	mu     sync.Mutex
	engine webrtc.SettingEngine
}

type api struct {
	api *webrtc.API
}

func codecKind(kind C.int) (webrtc.RTPCodecType, error) {
	switch kind {
	case C.RTCSTACK_KIND_AUDIO:
		return webrtc.RTPCodecTypeAudio, nil
	case C.RTCSTACK_KIND_VIDEO:
		return webrtc.RTPCodecTypeVideo, nil
	}
	return 0, fmt.Errorf("rtcstack: unknown media kind %d", int(kind))
}

//export rtcstack_media_engine_new
func rtcstack_media_engine_new() C.rtcstack_handle {
	return C.rtcstack_handle(newHandle(&mediaEngine{}))
}

//export rtcstack_media_engine_register_default_codecs
func rtcstack_media_engine_register_default_codecs(h C.rtcstack_handle, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return changeEngine(h, errOut, func(e *webrtc.MediaEngine) error {
		return e.RegisterDefaultCodecs()
	})
}

//export rtcstack_media_engine_register_feedback
func rtcstack_media_engine_register_feedback(h C.rtcstack_handle, kind C.int, typ C.rtcstack_str, parameter C.rtcstack_str, errOut *C.rtcstack_buffer) C.rtcstack_status {
	feedback := webrtc.RTCPFeedback{Type: goString(typ), Parameter: goString(parameter)}
	return changeEngine(h, errOut, func(e *webrtc.MediaEngine) error {
		k, err := codecKind(kind)
		if err != nil {
			return err
		}
		if feedback.Type == "" {
			return errors.New("rtcstack: empty feedback type")
		}
		e.RegisterFeedback(feedback, k)
		return nil
	})
}

//export rtcstack_media_engine_register_header_extension
func rtcstack_media_engine_register_header_extension(h C.rtcstack_handle, kind C.int, uri C.rtcstack_str, errOut *C.rtcstack_buffer) C.rtcstack_status {
	extension := webrtc.RTPHeaderExtensionCapability{URI: goString(uri)}
	return changeEngine(h, errOut, func(e *webrtc.MediaEngine) error {
		k, err := codecKind(kind)
		if err != nil {
			return err
		}
		return e.RegisterHeaderExtension(extension, k)
	})
}

var transportCCURI = C.CString(sdp.TransportCCURI)

//export rtcstack_transport_cc_uri
func rtcstack_transport_cc_uri() *C.char {
	return transportCCURI
}

//export rtcstack_interceptors_new
func rtcstack_interceptors_new() C.rtcstack_handle {
	return C.rtcstack_handle(newHandle(&interceptorSet{}))
}

// addStage adds one stage built by make to the set named by h.
func addStage(h C.rtcstack_handle, errOut *C.rtcstack_buffer, make func() (interceptor.Factory, error)) C.rtcstack_status {
	return onHandle(h, errOut, func(set *interceptorSet) error {
		factory, err := make()
		if err != nil {
			return err
		}
		// Some stages check their settings only when a connection builds them; building one
		// now reports a bad setting here instead of at every connection.
		probe, err := factory.NewInterceptor("")
		if err != nil {
			return err
		}
		probe.Close()
		set.mu.Lock()
		defer set.mu.Unlock()
		if set.sealed {
			return errSealed
		}
		set.registry.Add(factory)
		return nil
	})
}

func milliseconds(ms C.uint32_t) time.Duration {
	return time.Duration(ms) * time.Millisecond
}

// when gives the stage option made from v, or none when v is zero: the stack's default.
func when[V comparable, O any](v V, option func(V) O) []O {
	var zero V
	if v == zero {
		return nil
	}
	return []O{option(v)}
}

//export rtcstack_interceptors_add_nack_generator
func rtcstack_interceptors_add_nack_generator(h C.rtcstack_handle, size C.uint16_t, intervalMs C.uint32_t, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return addStage(h, errOut, func() (interceptor.Factory, error) {
		options := append(when(uint16(size), nack.GeneratorSize), when(milliseconds(intervalMs), nack.GeneratorInterval)...)
		return nack.NewGeneratorInterceptor(options...)
	})
}

//export rtcstack_interceptors_add_nack_responder
func rtcstack_interceptors_add_nack_responder(h C.rtcstack_handle, size C.uint16_t, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return addStage(h, errOut, func() (interceptor.Factory, error) {
		return nack.NewResponderInterceptor(when(uint16(size), nack.ResponderSize)...)
	})
}

//export rtcstack_interceptors_add_receiver_reports
func rtcstack_interceptors_add_receiver_reports(h C.rtcstack_handle, intervalMs C.uint32_t, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return addStage(h, errOut, func() (interceptor.Factory, error) {
		return report.NewReceiverInterceptor(when(milliseconds(intervalMs), report.ReceiverInterval)...)
	})
}

//export rtcstack_interceptors_add_sender_reports
func rtcstack_interceptors_add_sender_reports(h C.rtcstack_handle, intervalMs C.uint32_t, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return addStage(h, errOut, func() (interceptor.Factory, error) {
		return report.NewSenderInterceptor(when(milliseconds(intervalMs), report.SenderInterval)...)
	})
}

//export rtcstack_interceptors_add_twcc_feedback
func rtcstack_interceptors_add_twcc_feedback(h C.rtcstack_handle, intervalMs C.uint32_t, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return addStage(h, errOut, func() (interceptor.Factory, error) {
		return twcc.NewSenderInterceptor(when(milliseconds(intervalMs), twcc.SendInterval)...)
	})
}

//export rtcstack_interceptors_add_twcc_sequence_numbers
func rtcstack_interceptors_add_twcc_sequence_numbers(h C.rtcstack_handle, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return addStage(h, errOut, func() (interceptor.Factory, error) {
		return twcc.NewHeaderExtensionInterceptor()
	})
}

//export rtcstack_settings_new
func rtcstack_settings_new() C.rtcstack_handle {
	return C.rtcstack_handle(newHandle(&settings{}))
}

// changeSettings applies change to the setting engine named by h.
func changeSettings(h C.rtcstack_handle, errOut *C.rtcstack_buffer, change func(*webrtc.SettingEngine) error) C.rtcstack_status {
	return onHandle(h, errOut, func(s *settings) error {
		s.mu.Lock()
		defer s.mu.Unlock()
		return change(&s.engine)
	})
}

//export rtcstack_settings_set_include_loopback
func rtcstack_settings_set_include_loopback(h C.rtcstack_handle, include C.int, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return changeSettings(h, errOut, func(e *webrtc.SettingEngine) error {
		e.SetIncludeLoopbackCandidate(include != 0)
		return nil
	})
}

//export rtcstack_settings_set_ip_filter
func rtcstack_settings_set_ip_filter(h C.rtcstack_handle, prefixes *C.rtcstack_str, count C.size_t, errOut *C.rtcstack_buffer) C.rtcstack_status {
	clearBuffer(errOut)
	var nets []*net.IPNet
	if count > 0 && prefixes == nil {
		return fail(errOut, errors.New("rtcstack: missing prefix list"))
	}
	for _, p := range unsafe.Slice(prefixes, int(count)) {
		text := goString(p)
		_, network, err := net.ParseCIDR(text)
		if err != nil {
			ip := net.ParseIP(text)
			if ip == nil {
				return fail(errOut, fmt.Errorf("rtcstack: %q is neither an address nor a prefix", text))
			}
			bits := 8 * len(ip)
			if v4 := ip.To4(); v4 != nil {
				ip, bits = v4, 32
			}
			network = &net.IPNet{IP: ip, Mask: net.CIDRMask(bits, bits)}
		}
		nets = append(nets, network)
	}
	return changeSettings(h, errOut, func(e *webrtc.SettingEngine) error {
		if len(nets) == 0 {
			e.SetIPFilter(nil)
			return nil
		}
		e.SetIPFilter(func(ip net.IP) bool {
			for _, n := range nets {
				if n.Contains(ip) {
					return true
				}
			}
			return false
		})
		return nil
	})
}

//export rtcstack_settings_set_mdns_mode
func rtcstack_settings_set_mdns_mode(h C.rtcstack_handle, mode C.int, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return changeSettings(h, errOut, func(e *webrtc.SettingEngine) error {
		switch mode {
		case C.RTCSTACK_MDNS_DISABLED:
			e.SetICEMulticastDNSMode(ice.MulticastDNSModeDisabled)
		case C.RTCSTACK_MDNS_QUERY_ONLY:
			e.SetICEMulticastDNSMode(ice.MulticastDNSModeQueryOnly)
		case C.RTCSTACK_MDNS_QUERY_AND_GATHER:
			e.SetICEMulticastDNSMode(ice.MulticastDNSModeQueryAndGather)
		default:
			return fmt.Errorf("rtcstack: unknown multicast DNS mode %d", int(mode))
		}
		return nil
	})
}

//export rtcstack_settings_set_network_types
func rtcstack_settings_set_network_types(h C.rtcstack_handle, mask C.uint32_t, errOut *C.rtcstack_buffer) C.rtcstack_status {
	return changeSettings(h, errOut, func(e *webrtc.SettingEngine) error {
		known := []struct {
			bit C.uint32_t
			typ webrtc.NetworkType
		}{
			{C.RTCSTACK_NETWORK_UDP4, webrtc.NetworkTypeUDP4},
			{C.RTCSTACK_NETWORK_UDP6, webrtc.NetworkTypeUDP6},
			{C.RTCSTACK_NETWORK_TCP4, webrtc.NetworkTypeTCP4},
			{C.RTCSTACK_NETWORK_TCP6, webrtc.NetworkTypeTCP6},
		}
		var types []webrtc.NetworkType
		rest := mask
		for _, k := range known {
			if mask&k.bit != 0 {
				types = append(types, k.typ)
				rest &^= k.bit
			}
		}
		if len(types) == 0 || rest != 0 {
			return fmt.Errorf("rtcstack: bad network type mask %#x", uint32(mask))
		}
		e.SetNetworkTypes(types)
		return nil
	})
}

//export rtcstack_api_new
func rtcstack_api_new(engineHandle, interceptorsHandle, settingsHandle C.rtcstack_handle, out *C.rtcstack_handle, errOut *C.rtcstack_buffer) C.rtcstack_status {
	clearBuffer(errOut)
	if out == nil {
		return fail(errOut, errMissingOutput)
	}
	m, err := lookup[*mediaEngine](engineHandle)
	if err != nil {
		return fail(errOut, err)
	}
	set, err := lookup[*interceptorSet](interceptorsHandle)
	if err != nil {
		return fail(errOut, err)
	}
	var settingEngine webrtc.SettingEngine
	if settingsHandle != 0 {
		s, err := lookup[*settings](settingsHandle)
		if err != nil {
			return fail(errOut, err)
		}
		s.mu.Lock()
		settingEngine = s.engine
		s.mu.Unlock()
	}
	// The factory reads the engine and the registry for every connection it makes, so both
	// are sealed now; the setting engine is copied.
	m.mu.Lock()
	m.sealed = true
	m.mu.Unlock()
	set.mu.Lock()
	set.sealed = true
	set.mu.Unlock()
	made := webrtc.NewAPI(webrtc.WithMediaEngine(&m.engine), webrtc.WithInterceptorRegistry(&set.registry),
		webrtc.WithSettingEngine(settingEngine))
	*out = C.rtcstack_handle(newHandle(&api{api: made}))
	return statusOK
}
