#pragma once
// Whether a recording holds the client: the guard of every command that must not run beside
// one (pairing, an update) and of the exit's finisher.

namespace tolmare::lib {

class App;

// A recording is in the slot or being finalized; false before the state is registered.
bool is_busy(const App& app);

}  // namespace tolmare::lib
