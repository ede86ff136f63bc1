/*
 * Tells the type by which entries the ZIP holds, the first match winning; only index.xml is
 * opened, as its root element decides.
 */
#include "dlp/extract/XlsbIworkSniffer.h"

#include "dlp/extract/ContentTypeDetector.h"

namespace qorv::extract {

std::optional<std::string> xlsbOrIworkType(ZipPackage& package) {
    if (package.has("xl/workbook.bin")) return std::string(mime::kXlsb);
    if (package.has("index.apxl") || package.has("index.apxl.gz")) return std::string(mime::kKeynote);
    if (package.has("index.xml.gz")) return std::string(mime::kPages);
    // Any ZIP may hold an index.xml: only the iWork roots make it a document.
    if (package.has("index.xml")) {
        const auto index = package.read("index.xml");
        // An entry that cannot be read gives an empty root, matches neither name and lets the
        // tests below go on.
        const std::string_view root = index ? xmlRootName(*index) : std::string_view();
        if (root == "sl:document") return std::string(mime::kPages);
        if (root == "ls:document") return std::string(mime::kNumbers);
    }
    // Pages is the fallback here: it is returned when neither a calculation engine nor a slide
    // entry is found.
    if (package.has("Index/Document.iwa")) {
        if (package.has("Index/CalculationEngine.iwa")) return std::string(mime::kNumbers);
        if (package.has("Index/Slide.iwa") || package.has("Index/MasterSlide.iwa")) return std::string(mime::kKeynote);
        return std::string(mime::kPages);
    }
    return std::nullopt;
}

}  // namespace qorv::extract
