#include "dlp/extract/XlsbIworkSniffer.h"

namespace qorv::extract {

std::optional<std::string> xlsbOrIworkType(const ZipPackage& package) {
    if (package.has("xl/workbook.bin")) return std::string(mime::kXlsb);
    if (package.has("index.apxl") || package.has("index.apxl.gz")) return std::string(mime::kKeynote);
    // Older Pages and Numbers share index.xml; the iWork reader tells them apart by content.
    if (package.has("index.xml") || package.has("index.xml.gz")) return std::string(mime::kPages);
    if (package.has("Index/Document.iwa")) {
        if (package.has("Index/CalculationEngine.iwa")) return std::string(mime::kNumbers);
        if (package.has("Index/Slide.iwa") || package.has("Index/MasterSlide.iwa")) return std::string(mime::kKeynote);
        return std::string(mime::kPages);
    }
    return std::nullopt;
}

}  // namespace qorv::extract
