#pragma once
// libetonyek inflates a gzip-compressed part (index.xml.gz, index.apxl.gz) whole in memory before
// reading any of it, growing its buffer by the compressed size at each step. The byte cap of the
// stream it reads through would count only the compressed bytes, and a part of one MB can hold a
// thousand times that in XML: such a part is inflated here first, within what is left of the cap.

#include <cstdint>
#include <string>
#include <string_view>

#include "dlp/extract/ExtractionSession.h"

namespace qorv::extract {

bool isGzip(std::string_view bytes);

struct GzipPartWithinCap {
    std::string part;           // what libetonyek is given in place of the part
    std::uint64_t xmlBytes = 0;  // what it will inflate from it
    bool cut = false;           // the part held more than the cap
};

// The part itself when it inflates within `cap`, or is no readable gzip member (libetonyek refuses
// it as before); otherwise one gzip member of stored blocks holding the first `cap` bytes it
// inflates to. Checks the session's time and stop as it goes, and throws what they throw.
GzipPartWithinCap gzipPartWithinCap(std::string part, std::uint64_t cap, ExtractionSession& session);

}  // namespace qorv::extract
