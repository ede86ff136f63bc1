#pragma once
// The text of DrawingML parts and of the parts built on it: shapes and text boxes of slides and
// sheet drawings, SmartArt data, chart titles and labels, and slide comments.

#include <pugixml.hpp>

#include "dlp/extract/ExtractionSession.h"
#include "dlp/extract/OoxmlPackage.h"

namespace qorv::extract {

// Writes the text under `root` in document order: runs of a:t, line breaks, a line per a:p; the
// string caches of charts (series names, category labels), a line per value; the text of a slide
// comment, a line each. Numbers cached for a chart's values are no text and are skipped.
void writeDrawingText(const pugi::xml_node& root, ExtractionSession& session);

// The drawing text of the part a relationship names (a chart, SmartArt data, comments), then a
// line end. A broken or over-limit part is a warning and the rest of the document stays; a
// limit of the whole file ends it.
void writeRelatedDrawingText(OoxmlPackage& package, const Relationship& relationship);

}  // namespace qorv::extract
