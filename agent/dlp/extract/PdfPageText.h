#pragma once
// The text of one PDF page, laid out by poppler within the file's budgets: characters and saved
// graphics states on the page, the time per file and a stop. An exception must not cross poppler,
// so an overrun ends the page through poppler's abort check and is thrown once poppler returns.

#include <string>

class PDFDoc;

namespace qorv::extract {

class ExtractionSession;

// Appends the text of page `pageNumber` (from 1) to `text`. Throws FileLimitReached after an
// overrun; `text` then holds what the page gave before it.
void layOutPageText(PDFDoc& pdf, int pageNumber, ExtractionSession& session, std::string& text);

}  // namespace qorv::extract
