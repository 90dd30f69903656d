// Whether a request comes from this computer's own staff: it arrived on the
// loopback listener from a loopback address, names a loopback host, and (when a browser says where the
// page came from) comes from this server's own page. The host and origin checks
// keep a web page elsewhere from reaching local-only routes through the staff's
// browser by pointing a domain name at 127.0.0.1. Pure function.
#pragma once

#include "http/message.h"

namespace tovrel::desktop {

bool isLocalRequest(const http::Request& req);

}  // namespace tovrel::desktop
