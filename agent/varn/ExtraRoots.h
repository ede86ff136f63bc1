#pragma once
// Root certificates trusted beside the system's by a libcurl handle: read from PEM once, then
// added to the store of every TLS context the handle makes.

#include <curl/curl.h>

#include "varn/PemBundle.h"

namespace varn {

using ExtraRoots = Certificates;

// Makes `handle` trust `roots` (which must outlive it) beside the system's roots. A cached
// store would be shared with other handles, so the handle gets its own.
void trustExtraRoots(CURL* handle, const ExtraRoots& roots);

}  // namespace varn
