#include "dlp/extract/PdfReader.h"

#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <goo/GooString.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>

#include "dlp/extract/LimitReached.h"
#include "dlp/extract/PdfPageText.h"

namespace qorv::extract {
namespace {

// poppler's process-wide settings, made once and kept; its complaints about damaged files would
// otherwise go to stderr.
void usePoppler() {
    static const GlobalParamsIniter settings([](ErrorCategory, Goffset, const char*) {});
}

}  // namespace

void readPdf(const DataSource& document, ExtractionSession& session) {
    usePoppler();
    if (document.bytes.size() > static_cast<std::size_t>(INT_MAX)) throw std::runtime_error("PDF too large");
    // Too short to hold a header and a trailer.
    if (document.bytes.size() < 10) throw std::runtime_error("unreadable PDF document");
    // The stream reads the caller's bytes in place; the document owns the stream.
    auto* stream = new MemStream(document.bytes.data(), 0, static_cast<Goffset>(document.bytes.size()), Object(objNull));
    PDFDoc pdf(stream, GooString(), GooString());
    if (!pdf.isOk()) {
        throw std::runtime_error(pdf.getErrorCode() == errEncrypted ? "encrypted PDF document" : "unreadable PDF document");
    }
    PlainTextExporter& out = session.out();
    const int pages = pdf.getNumPages();
    for (int index = 0; index < pages; ++index) {
        session.checkTime();
        if (pdf.getPage(index + 1) == nullptr) {
            session.warn(document.name + ": unreadable page " + std::to_string(index + 1));
            continue;
        }
        std::string text;
        try {
            layOutPageText(pdf, index + 1, session, text);
        } catch (const FileLimitReached&) {
            out.text(text);
            out.endLine();
            throw;
        }
        out.text(text);
        out.endLine();
    }
}

}  // namespace qorv::extract
