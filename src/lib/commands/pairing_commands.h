#pragma once
// The pairing commands on the application: the guards of the state, then the pairing module,
// with the gateway following every change of the pairing.

#include "common/error.h"
#include "pairing/pair.h"

namespace tolmare::lib {

class App;

// `pair`: refused in a secondary instance and while a recording runs; once the pairing is
// stored, the gateway starts for it.
Result<pairing::PairResult> pair(App& app, const pairing::PairArgs& args);
// `is_paired`: config.json reads and names a server. Never fails.
bool is_paired(App& app);
// `unpair`: refused in a secondary instance; stops the gateway and forgets the pairing.
Status unpair(App& app);

}  // namespace tolmare::lib
