// The runner's side of the interrupt controller: dispatching what is pending and resetting it.
// (What models and tests use of it is declared in runner.h and control.h.)
//
// Contexts: host code of the runner, inside touches and between runs.
#pragma once

#include "idle_proof.h"

namespace board_sim::runner {

// Runs every pending, enabled interrupt more urgent than the running level, most urgent
// first (equal priorities: the lower slot first); each one taken is noted in `proof`.
void dispatch_interrupts(IdleProof& proof);
// Whether any enabled slot has a request pending.
bool interrupt_pending();
// No slot linked, enabled or pending; thread level.
void reset_interrupts();

}  // namespace board_sim::runner
