#pragma once
// The gateway's routes are the pairing's: the LAN address first, then the relay.

#include "config/routes.h"

namespace tolmare::proxy {

using config::Route;

}  // namespace tolmare::proxy
