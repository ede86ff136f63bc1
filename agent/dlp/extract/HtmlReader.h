#pragma once
// HTML through gumbo, after conversion to UTF-8: the title and the body's text, blocks and
// line breaks ending lines, table cells tab-separated, links through the link formatter.

#include "dlp/extract/ReaderRegistry.h"

namespace qorv::extract {

void readHtml(const DataSource& document, ExtractionSession& session);

// The charset a <meta> tag in the first bytes declares; empty when none does.
std::string declaredHtmlCharset(std::string_view html);

}  // namespace qorv::extract
