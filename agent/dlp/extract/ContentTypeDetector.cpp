/*
 * Settles a document's content type in stages: the first bytes of an old bare worksheet, then
 * libmagic's answer, then a closer look chosen by the kind of container. Compound files are told
 * apart by their streams, ZIP packages by their entries, and XML or plain text by the name of the
 * root element. The closer look replaces only the type in the result and leaves its other field as
 * it was.
 */
#include "dlp/extract/ContentTypeDetector.h"

#include <string>

#include "dlp/extract/CompoundFile.h"
#include "dlp/extract/CompoundFileTypes.h"
#include "dlp/extract/LimitReached.h"
#include "dlp/extract/MagicDetector.h"
#include "dlp/extract/MimeTypes.h"
#include "dlp/extract/OoxmlPackage.h"
#include "dlp/extract/XlsbIworkSniffer.h"
#include "dlp/extract/ZipPackage.h"

namespace qorv::extract {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Libmagic may name the office format itself, so its type prefixes count as well as the PK
// signature. If a prefix matches but ZipPackage cannot open the bytes, refineZip leaves the type
// alone.
bool looksLikeZip(const MimeType& magic, std::string_view bytes) {
    return magic.type == mime::kZip || startsWith(magic.type, "application/vnd.openxmlformats-officedocument.") ||
           startsWith(magic.type, mime::kOdfPrefix) || startsWith(magic.type, "application/vnd.ms-") ||
           startsWith(bytes, std::string_view("PK\x03\x04", 4));
}

// OOXML or ODF when the package says so; the type stays as libmagic gave it otherwise.
void refineZip(const DataSource& source, ExtractionSession& session, MimeType& result) {
    try {
        ZipPackage package(source.bytes, session);
        if (auto type = xlsbOrIworkType(package)) {
            result.type = std::move(*type);
            return;
        }
        if (auto contentTypes = package.read("[Content_Types].xml")) {
            if (auto main = ooxmlMainPart(std::move(*contentTypes))) {
                result.type = main->mimeType;
                return;
            }
        }
        if (auto declared = package.read("mimetype")) {
            while (!declared->empty() && (declared->back() == '\n' || declared->back() == '\r' || declared->back() == ' '))
                declared->pop_back();
            // This text comes from the file and becomes the reported type, so it must carry the
            // ODF prefix and be under 128 bytes once trailing line ends and spaces are gone.
            if (startsWith(*declared, mime::kOdfPrefix) && declared->size() < 128) {
                result.type = *declared;
                return;
            }
        }
        // The package opened but nothing in it named a format, so a more specific guess of
        // libmagic is dropped. A ZIP with other bytes before its first PK keeps that guess.
        if (startsWith(source.bytes, std::string_view("PK", 2))) result.type = mime::kZip;
    } catch (const FileLimitReached&) {
        // A limit of the whole file must end the reading; the handler below would take it for an
        // unreadable package.
        throw;
    } catch (const std::exception&) {
        // Not a readable package: the archive or document reader reports why.
    }
}

// Expects text that begins at the root tag. The search stays inside that tag, so the same
// attribute further on cannot match. A missing or unclosed value gives the text-document type. The
// result may be a view into head.
std::string_view flatOdfKind(std::string_view head) {
    const auto tagEnd = head.find('>');
    const std::string_view rootTag = head.substr(0, tagEnd);
    const std::string_view key = "office:mimetype=\"";
    const auto at = rootTag.find(key);
    if (at == std::string_view::npos) return "application/vnd.oasis.opendocument.text";
    const auto valueStart = at + key.size();
    const auto valueEnd = rootTag.find('"', valueStart);
    if (valueEnd == std::string_view::npos) return "application/vnd.oasis.opendocument.text";
    return rootTag.substr(valueStart, valueEnd - valueStart);
}

}  // namespace

// Steps over white space, declarations, comments and a DOCTYPE until an element starts. Other text
// before it, or a construct without its end, gives an empty name. The result is a view into xml.
std::string_view xmlRootName(std::string_view xml) {
    std::size_t at = 0;
    if (startsWith(xml, "\xEF\xBB\xBF")) at = 3;
    while (at < xml.size()) {
        const char c = xml[at];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++at;
            continue;
        }
        if (c != '<') return {};
        const std::string_view rest = xml.substr(at);
        std::size_t end = std::string_view::npos;
        if (startsWith(rest, "<?")) {
            end = xml.find("?>", at);
            if (end != std::string_view::npos) end += 2;
        } else if (startsWith(rest, "<!--")) {
            end = xml.find("-->", at);
            if (end != std::string_view::npos) end += 3;
        } else if (startsWith(rest, "<!")) {
            // A DOCTYPE, with an internal subset in brackets when present.
            const auto bracket = xml.find('[', at);
            const auto close = xml.find('>', at);
            // A declaration inside the brackets has its own '>', which comes before the one that
            // closes the DOCTYPE, so the search restarts from the ']'. With no '>' at all, close
            // is npos and a bracket still counts as coming first.
            if (bracket != std::string_view::npos && bracket < close) {
                end = xml.find("]", bracket);
                if (end != std::string_view::npos) end = xml.find('>', end);
            } else {
                end = close;
            }
            if (end != std::string_view::npos) end += 1;
        } else {
            const auto nameStart = at + 1;
            auto nameEnd = nameStart;
            // The namespace prefix stays in the name. If the text is cut inside the name, the part
            // read so far is returned.
            while (nameEnd < xml.size() && xml[nameEnd] != ' ' && xml[nameEnd] != '>' && xml[nameEnd] != '/' &&
                   xml[nameEnd] != '\t' && xml[nameEnd] != '\r' && xml[nameEnd] != '\n')
                ++nameEnd;
            return xml.substr(nameStart, nameEnd - nameStart);
        }
        if (end == std::string_view::npos) return {};
        at = end;
    }
    return {};
}

std::optional<MimeType> detectContentType(const DataSource& source, ExtractionSession& session) {
    if (isOldWorksheetFile(source.bytes)) return MimeType{std::string(mime::kXls), "binary"};
    auto result = magicMimeType(source.bytes);
    // Without an answer from libmagic, the two container signatures are still enough to go on;
    // anything else has no type.
    if (!result) {
        if (hasCompoundFileSignature(source.bytes)) {
            result = MimeType{std::string(mime::kCompoundFile), "binary"};
        } else {
            if (!startsWith(source.bytes, std::string_view("PK\x03\x04", 4))) return std::nullopt;
            result = MimeType{std::string(mime::kZip), "binary"};
        }
    }
    if (hasCompoundFileSignature(source.bytes)) {
        result->type = compoundFileType(source, session);
    } else if (looksLikeZip(*result, source.bytes)) {
        refineZip(source, session, *result);
    } else if (result->type == mime::kXml || result->type == mime::kApplicationXml || result->type == "text/plain") {
        const std::string_view head = std::string_view(source.bytes).substr(0, kMagicHeadBytes);
        if (xmlRootName(head) == "office:document") {
            const auto root = head.find("<office:document");
            result->type = std::string(flatOdfKind(head.substr(root))) + std::string(mime::kFlatOdfSuffix);
        }
    }
    return result;
}

}  // namespace qorv::extract
