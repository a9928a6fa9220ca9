// Command rtcstack is the program's bridge onto the Pion WebRTC stack, built as a C archive
// (go build -buildmode=c-archive) and linked into the desktop program. It exports the plain C
// functions declared in include/rtcstack.h; no rule of the program lives here.
package main

/*
#cgo CFLAGS: -I${SRCDIR}/include
#include <stdlib.h>
#include <string.h>
#include "rtcstack_types.h"
*/
import "C"

import (
	"errors"
	"fmt"
	"sync"
	"unsafe"
)

func main() {}

const (
	statusOK      = C.rtcstack_status(C.RTCSTACK_OK)
	statusError   = C.rtcstack_status(C.RTCSTACK_ERROR)
	statusNone    = C.rtcstack_status(C.RTCSTACK_NONE)
	statusTimeout = C.rtcstack_status(C.RTCSTACK_TIMEOUT)
	statusClosed  = C.rtcstack_status(C.RTCSTACK_CLOSED)
)

// Objects handed to C are named by numbers: C may not hold Go pointers.
type handleTable struct {
	mu   sync.RWMutex
	next uint64
	objs map[uint64]interface{}
}

var handles = handleTable{objs: map[uint64]interface{}{}}

func newHandle(obj interface{}) uint64 {
	handles.mu.Lock()
	defer handles.mu.Unlock()
	handles.next++
	handles.objs[handles.next] = obj
	return handles.next
}

func dropHandle(h uint64) interface{} {
	handles.mu.Lock()
	defer handles.mu.Unlock()
	obj := handles.objs[h]
	delete(handles.objs, h)
	return obj
}

func lookup[T any](h C.rtcstack_handle) (T, error) {
	handles.mu.RLock()
	obj, found := handles.objs[uint64(h)]
	handles.mu.RUnlock()
	value, ok := obj.(T)
	if !found {
		return value, fmt.Errorf("rtcstack: unknown handle %d", uint64(h))
	}
	if !ok {
		var want T
		return value, fmt.Errorf("rtcstack: handle %d is a %T, not a %T", uint64(h), obj, want)
	}
	return value, nil
}

var errMissingOutput = errors.New("rtcstack: missing output argument")

// errNothing tells onHandle that the call succeeded with nothing to return.
var errNothing = errors.New("rtcstack: nothing to return")

// onHandle runs f on the object named by h and reports f's error, the usual shape of a call.
func onHandle[T any](h C.rtcstack_handle, errOut *C.rtcstack_buffer, f func(T) error) C.rtcstack_status {
	clearBuffer(errOut)
	obj, err := lookup[T](h)
	if err == nil {
		err = f(obj)
	}
	switch {
	case err == errNothing:
		return statusNone
	case err != nil:
		return fail(errOut, err)
	}
	return statusOK
}

// clearBuffer empties an output buffer without freeing it (the caller owns what was there).
func clearBuffer(b *C.rtcstack_buffer) {
	if b != nil {
		b.data = nil
		b.len = 0
	}
}

// setBuffer fills an output buffer with a malloc'd, NUL-terminated copy of data.
func setBuffer(b *C.rtcstack_buffer, data []byte) {
	if b == nil {
		return
	}
	mem := C.malloc(C.size_t(len(data) + 1))
	if mem == nil {
		panic("rtcstack: out of memory")
	}
	if len(data) > 0 {
		C.memcpy(mem, unsafe.Pointer(&data[0]), C.size_t(len(data)))
	}
	*(*byte)(unsafe.Add(mem, len(data))) = 0
	b.data = (*C.char)(mem)
	b.len = C.size_t(len(data))
}

// fail reports err through the caller's error buffer.
func fail(errOut *C.rtcstack_buffer, err error) C.rtcstack_status {
	setBuffer(errOut, []byte(err.Error()))
	return statusError
}

// recoverInto turns a panic of the stack (on malformed input, say) into an error result.
func recoverInto(errOut *C.rtcstack_buffer, status *C.rtcstack_status) {
	if r := recover(); r != nil {
		*status = fail(errOut, fmt.Errorf("rtcstack: the stack failed: %v", r))
	}
}

func goString(s C.rtcstack_str) string {
	if s.len == 0 || s.data == nil {
		return ""
	}
	return string(unsafe.Slice((*byte)(unsafe.Pointer(s.data)), int(s.len)))
}

// borrowBytes views C memory as a slice for the duration of a call; never kept.
func borrowBytes(p *C.uint8_t, n C.size_t) []byte {
	if n == 0 || p == nil {
		return nil
	}
	return unsafe.Slice((*byte)(unsafe.Pointer(p)), int(n))
}

// cText copies a Go string into C memory for a callback; the caller frees it.
func cText(s string) (*C.char, C.size_t) {
	return C.CString(s), C.size_t(len(s))
}

// dataPointer gives C a pointer to a Go slice's bytes for the duration of a call.
func dataPointer(b []byte) unsafe.Pointer {
	if len(b) == 0 {
		return nil
	}
	return unsafe.Pointer(&b[0])
}

//export rtcstack_buffer_free
func rtcstack_buffer_free(b *C.rtcstack_buffer) {
	if b == nil {
		return
	}
	C.free(unsafe.Pointer(b.data))
	clearBuffer(b)
}

// releasable objects tidy up when their handle goes.
type releasable interface {
	release()
}

//export rtcstack_release
func rtcstack_release(h C.rtcstack_handle) C.rtcstack_status {
	obj := dropHandle(uint64(h))
	if obj == nil {
		return statusError
	}
	if r, ok := obj.(releasable); ok {
		r.release()
	}
	return statusOK
}
