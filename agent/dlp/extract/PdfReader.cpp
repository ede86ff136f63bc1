#include "dlp/extract/PdfReader.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace qorv::extract {
namespace {

// poppler writes its complaints about damaged files to stderr unless given somewhere else.
void silencePoppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

void readPdf(const DataSource& document, ExtractionSession& session) {
    silencePoppler();
    if (document.bytes.size() > static_cast<std::size_t>(INT_MAX)) throw std::runtime_error("PDF too large");
    std::unique_ptr<poppler::document> pdf(
        poppler::document::load_from_raw_data(document.bytes.data(), static_cast<int>(document.bytes.size())));
    if (!pdf) throw std::runtime_error("unreadable PDF document");
    if (pdf->is_locked()) throw std::runtime_error("encrypted PDF document");
    PlainTextExporter& out = session.out();
    const int pages = pdf->pages();
    for (int index = 0; index < pages; ++index) {
        session.checkTime();
        std::unique_ptr<poppler::page> page(pdf->create_page(index));
        if (!page) {
            session.warn(document.name + ": unreadable page " + std::to_string(index + 1));
            continue;
        }
        const poppler::byte_array text =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        out.text(std::string_view(text.data(), text.size()));
        out.endLine();
    }
}

}  // namespace qorv::extract
