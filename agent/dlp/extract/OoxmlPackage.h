#pragma once
// An OOXML package: its main part from [Content_Types].xml and the relationships of a part.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dlp/extract/XmlDocument.h"
#include "dlp/extract/ZipPackage.h"

namespace qorv::extract {

struct Relationship {
    std::string id;
    std::string type;    // the last segment of the type URI: "header", "slide", ...
    std::string target;  // a part name, or the URI itself when external
    bool external = false;
};

// The MIME type of an OOXML package with this [Content_Types].xml, and its main part; nothing
// when none of the parts is a document, workbook or presentation.
struct OoxmlMainPart {
    std::string mimeType;
    std::string partName;
};
std::optional<OoxmlMainPart> ooxmlMainPart(std::string contentTypesXml);

class OoxmlPackage {
public:
    OoxmlPackage(std::string_view bytes, ExtractionSession& session);

    // The main part's name; throws when the package has none.
    std::string mainPart();
    // A part's XML; throws when missing or malformed.
    std::unique_ptr<XmlDocument> xml(const std::string& part);
    // A part's relationships in document order. Targets leaving the package are dropped with a
    // warning; a missing relationships part gives none.
    std::vector<Relationship> relationships(const std::string& part);

    ExtractionSession& session() { return session_; }

private:
    ZipPackage zip_;
    ExtractionSession& session_;
};

}  // namespace qorv::extract
