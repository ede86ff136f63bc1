#include "dlp/extract/PdfPageText.h"

#include <PDFDoc.h>
#include <TextOutputDev.h>

#include <cstdint>
#include <optional>

#include "dlp/extract/ExtractionSession.h"
#include "dlp/extract/LimitReached.h"

namespace qorv::extract {
namespace {

void appendText(void* text, const char* bytes, int length) {
    static_cast<std::string*>(text)->append(bytes, static_cast<std::size_t>(length));
}

// poppler keeps every character of a page, every saved state and the path being built until the
// page ends: a short content stream repeating one operator would otherwise grow without bound.
class BudgetedTextDevice final : public TextOutputDev {
public:
    BudgetedTextDevice(std::string& text, ExtractionSession& session)
        : TextOutputDev(&appendText, &text, /*physLayoutA=*/false, /*fixedPitchA=*/0, /*rawOrderA=*/false),
          session_(session) {}

    void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX, double originY, CharCode code,
                  int nBytes, const Unicode* u, int uLen) override {
        if (overrun_) return;
        if (++characters_ > session_.limits().pdfCharactersPerPage) {
            overrun_.emplace("PDF characters per page", session_.limits().pdfCharactersPerPage);
            return;
        }
        TextOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes, u, uLen);
    }

    void saveState(GfxState* state) override {
        if (++savedStates_ > session_.limits().pdfSavedStates && !overrun_)
            overrun_.emplace("PDF saved graphics states", session_.limits().pdfSavedStates);
        TextOutputDev::saveState(state);
    }

    void restoreState(GfxState* state) override {
        if (savedStates_ > 0) --savedStates_;
        TextOutputDev::restoreState(state);
    }

    // A stopping owner has no use for the page, and laying it out can take a while.
    void endPage() override {
        if (!stopping()) TextOutputDev::endPage();
    }

    // poppler's abort check, every few operators of a content stream.
    bool shouldStop() {
        operators_ += kOperatorsPerCheck;
        if (operators_ > session_.limits().pdfOperatorsPerPage && !overrun_)
            overrun_.emplace("PDF operators per page", session_.limits().pdfOperatorsPerPage);
        return lateOrOverrun();
    }

    // The time limit and a stop; also asked before each annotation is drawn, after the content.
    bool lateOrOverrun() {
        if (!overrun_) {
            try {
                session_.checkTime();
            } catch (const FileLimitReached& limit) {
                overrun_.emplace(limit);
            }
        }
        return overrun_.has_value();
    }

    void throwOverrun() const {
        if (overrun_) throw *overrun_;
    }

private:
    // poppler asks once every this many operators of a content stream.
    static constexpr std::uint64_t kOperatorsPerCheck = 11;

    bool stopping() const {
        const auto* keepGoing = session_.limits().keepGoing;
        return keepGoing != nullptr && !keepGoing->load();
    }

    ExtractionSession& session_;
    std::uint64_t characters_ = 0;
    std::uint64_t operators_ = 0;
    std::uint64_t savedStates_ = 0;
    std::optional<FileLimitReached> overrun_;
};

bool abortCheck(void* device) { return static_cast<BudgetedTextDevice*>(device)->shouldStop(); }

bool drawAnnotation(Annot*, void* device) { return !static_cast<BudgetedTextDevice*>(device)->lateOrOverrun(); }

}  // namespace

void layOutPageText(PDFDoc& pdf, int pageNumber, ExtractionSession& session, std::string& text) {
    BudgetedTextDevice device(text, session);
    // The whole page at 72 dpi, unrotated, cropped, as for display.
    pdf.displayPage(&device, pageNumber, 72, 72, /*rotate=*/0, /*useMediaBox=*/false, /*crop=*/true, /*printing=*/false,
                    &abortCheck, &device, &drawAnnotation, &device);
    device.throwOverrun();
}

}  // namespace qorv::extract
