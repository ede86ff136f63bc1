#pragma once
// The content type of a document: libmagic's answer, refined by our own sniffers. A ZIP is an
// OOXML package (main part named in [Content_Types].xml, wherever that entry is stored), an ODF
// package (its `mimetype` entry) or a plain archive; XML rooted in office:document is flat ODF.

#include <optional>
#include <string_view>

#include "dlp/extract/DataSource.h"
#include "dlp/extract/ExtractionSession.h"
#include "dlp/extract/MimeType.h"

namespace qorv::extract {

std::optional<MimeType> detectContentType(const DataSource& source, ExtractionSession& session);

// The name of the first element of an XML text ("office:document"); empty when none is found in
// its first bytes.
std::string_view xmlRootName(std::string_view xml);

}  // namespace qorv::extract
