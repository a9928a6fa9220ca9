package main

import "sync"

// gate lets callbacks into C run until it is shut; shutting waits for the ones running, so
// that after shut() returns none runs and C may free what the callbacks use.
type gate struct {
	mu       sync.Mutex
	idle     sync.Cond
	shut     bool
	inflight int
}

func newGate() *gate {
	g := &gate{}
	g.idle.L = &g.mu
	return g
}

// run calls f unless the gate is shut; it reports whether f ran.
func (g *gate) run(f func()) bool {
	g.mu.Lock()
	if g.shut {
		g.mu.Unlock()
		return false
	}
	g.inflight++
	g.mu.Unlock()
	defer func() {
		g.mu.Lock()
		g.inflight--
		if g.inflight == 0 {
			g.idle.Broadcast()
		}
		g.mu.Unlock()
	}()
	f()
	return true
}

// close stops new calls and waits for the running ones.
func (g *gate) close() {
	g.mu.Lock()
	defer g.mu.Unlock()
	g.shut = true
	for g.inflight > 0 {
		g.idle.Wait()
	}
}
