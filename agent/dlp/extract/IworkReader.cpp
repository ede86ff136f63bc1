#include "dlp/extract/IworkReader.h"

#include <libetonyek/libetonyek.h>
#include <librevenge-stream/librevenge-stream.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "dlp/extract/IworkBoundedStream.h"
#include "dlp/extract/IworkSinks.h"
#include "dlp/extract/IworkTextSink.h"
#include "dlp/extract/LimitReached.h"
#include "dlp/extract/ZipPackage.h"

namespace qorv::extract {
namespace {

using libetonyek::EtonyekDocument;

std::string kindName(EtonyekDocument::Type type) {
    switch (type) {
        case EtonyekDocument::TYPE_KEYNOTE: return "Keynote";
        case EtonyekDocument::TYPE_NUMBERS: return "Numbers";
        case EtonyekDocument::TYPE_PAGES: return "Pages";
        default: return "iWork";
    }
}

// libetonyek inflates the package itself, beyond our meters: every part is inflated once here
// first, so a package over the size, ratio or entry limits never reaches it. False, with a
// warning, when one is over.
bool withinLimits(const DataSource& document, ExtractionSession& session) {
    try {
        ZipPackage package(document.bytes, session);
        for (const std::string& name : package.names()) package.read(name);
    } catch (const LimitReached& limit) {
        session.warn(document.name + ": iWork package refused: " + limit.what());
        return false;
    }
    return true;
}

template <typename Sink>
bool parseInto(librevenge::RVNGInputStream& input, IworkTextSink& sink) {
    Sink generator(sink);
    return EtonyekDocument::parse(&input, &generator);
}

}  // namespace

void readIwork(const DataSource& document, ExtractionSession& session) {
    if (document.bytes.size() > std::numeric_limits<unsigned>::max()) throw std::runtime_error("iWork package too large");
    if (!withinLimits(document, session)) return;

    IworkReadBudget budget(session, session.limits().iworkXmlBytes);
    IworkBoundedStream input(std::make_unique<librevenge::RVNGStringStream>(reinterpret_cast<const unsigned char*>(document.bytes.data()),
                                                                            static_cast<unsigned>(document.bytes.size())),
                             budget);
    EtonyekDocument::Type type = EtonyekDocument::TYPE_UNKNOWN;
    auto confidence = EtonyekDocument::CONFIDENCE_NONE;
    try {
        confidence = EtonyekDocument::isSupported(&input, &type);
    } catch (...) {
        // Unreadable either way: reported below.
    }
    budget.rethrowStop();
    if (confidence == EtonyekDocument::CONFIDENCE_NONE) throw std::runtime_error("not a supported iWork document");
    input.seek(0, librevenge::RVNG_SEEK_SET);

    IworkTextSink sink(session);
    bool parsed = false;
    try {
        switch (type) {
            case EtonyekDocument::TYPE_KEYNOTE: parsed = parseInto<IworkPresentationSink>(input, sink); break;
            case EtonyekDocument::TYPE_NUMBERS: parsed = parseInto<IworkSpreadsheetSink>(input, sink); break;
            default: parsed = parseInto<IworkTextDocumentSink>(input, sink); break;
        }
    } catch (...) {
        // Nothing libetonyek throws may pass into the chain; the document is unreadable.
        parsed = false;
    }
    sink.finish();
    // Cut short: libetonyek has given what it parsed before the end it was shown.
    budget.rethrow();
    if (!parsed) throw std::runtime_error("cannot parse " + kindName(type) + " document");
}

}  // namespace qorv::extract
