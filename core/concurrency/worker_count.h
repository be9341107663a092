// How many threads are worth running at once: one per core this process may
// run on. A process started under `taskset` or in a container limited to a
// few CPUs sees only those, not every core of the machine.
#pragma once

namespace lumen {

// The CPUs in the calling thread's affinity mask where the system has one
// (Linux; taskset gives it to every thread of the process),
// else the cores the system reports; at least 1. Looked up on every call, so
// that a change of affinity takes effect.
unsigned usable_cores();

}  // namespace lumen
