#include <stdexcept>
#include <string>
#include <vector>

#include "dlp/extract/CompoundFile.h"
#include "dlp/extract/CompoundFileReaders.h"
#include "dlp/extract/LegacyText.h"
#include "dlp/extract/LimitReached.h"
#include "dlp/extract/LittleEndian.h"

namespace qorv::extract {
namespace {

constexpr std::uint16_t kMainMaster = 0x03F8;
constexpr std::uint16_t kHandout = 0x0FC9;
constexpr std::uint16_t kSlideListWithText = 0x0FF0;
constexpr std::uint16_t kMasterListInstance = 1;
constexpr std::uint16_t kTextCharsAtom = 0x0FA0;
constexpr std::uint16_t kTextBytesAtom = 0x0FA8;
constexpr std::uint16_t kCryptSession10 = 0x2F14;
constexpr std::uint16_t kCurrentUserAtom = 0x0FF6;
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kRecordsPerTimeCheck = 4096;

// PowerPoint 97 and later keep a CurrentUserAtom record in the "Current User" stream; PowerPoint 95
// wrote that stream without one. Its text atoms sit in the same record tree, 8-bit text in the
// Windows code page rather than the low bytes of UTF-16.
bool isPowerPoint95(CompoundFile& file) {
    try {
        const auto user = file.stream("Current User");
        return user && (user->size() < 4 || readU16(*user, 2) != kCurrentUserAtom);
    } catch (const FileLimitReached&) {
        throw;
    } catch (const std::exception&) {
        return false;  // an unreadable stream: read the deck as PowerPoint 97 does
    }
}

bool isMasterText(std::uint16_t type, std::uint16_t instance) {
    return type == kMainMaster || type == kHandout || (type == kSlideListWithText && instance == kMasterListInstance);
}

}  // namespace

void readPpt(const DataSource& document, ExtractionSession& session) {
    CompoundFile file(document.bytes, session);
    if (file.hasStream("EncryptedSummary")) throw std::runtime_error("encrypted presentation");
    const auto stream = file.stream("PowerPoint Document");
    if (!stream && file.hasStream("PP40")) throw std::runtime_error("PowerPoint 4.0 presentation not read");
    if (!stream) throw std::runtime_error("no PowerPoint Document stream");
    const std::string_view data = *stream;
    const bool powerPoint95 = isPowerPoint95(file);
    bool textFound = false;

    // The record tree, walked with the end offset of every open container on a stack.
    std::vector<std::size_t> ends{data.size()};
    std::size_t at = 0;
    std::size_t records = 0;
    bool warnedDepth = false;
    std::u16string units;
    while (!ends.empty()) {
        if (at >= ends.back()) {
            at = ends.back();
            ends.pop_back();
            continue;
        }
        if (++records % kRecordsPerTimeCheck == 0) session.checkTime();
        const std::size_t parentEnd = ends.back();
        if (!fits(at, kHeaderBytes, parentEnd)) {
            session.warn("presentation record header past its parent at " + std::to_string(at));
            at = parentEnd;
            continue;
        }
        const std::uint16_t versionInstance = readU16(data, at);
        const std::uint16_t type = readU16(data, at + 2);
        const std::uint32_t length = readU32(data, at + 4);
        const std::size_t body = at + kHeaderBytes;
        if (!fits(body, length, parentEnd)) {
            session.warn("presentation record past its parent at " + std::to_string(at));
            at = parentEnd;
            continue;
        }
        const std::size_t end = body + length;
        if (type == kCryptSession10) throw std::runtime_error("encrypted presentation");
        const bool container = (versionInstance & 0x0F) == 0x0F;
        if (container) {
            if (isMasterText(type, static_cast<std::uint16_t>(versionInstance >> 4))) {
                at = end;
            } else if (ends.size() > kMaxDepth) {
                if (!warnedDepth) session.warn("presentation records nested deeper than " + std::to_string(kMaxDepth));
                warnedDepth = true;
                at = end;
            } else {
                ends.push_back(end);
                at = body;
            }
            continue;
        }
        if (type == kTextCharsAtom || type == kTextBytesAtom) {
            units.clear();
            const std::string_view text = data.substr(body, length);
            textFound = true;
            if (type == kTextCharsAtom) {
                appendUtf16Le(units, text);
            } else if (powerPoint95) {
                for (const char byte : text) units += cp1252Unit(static_cast<unsigned char>(byte));
            } else {
                appendLatin1(units, text);
            }
            // Paragraphs inside an atom are separated by CR, vertical tabs are line breaks.
            for (char16_t& unit : units)
                if (unit == 0x0B) unit = u'\n';
            session.out().text(utf8Of(units));
            session.out().lineBreak();
        }
        at = end;
    }
    if (powerPoint95 && !textFound) throw std::runtime_error("PowerPoint 95 presentation not read: no text records in its record tree");
}

}  // namespace qorv::extract
