#include <map>
#include <optional>
#include <set>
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
constexpr std::uint16_t kTextHeaderAtom = 0x0F9F;
constexpr std::uint16_t kTextCharsAtom = 0x0FA0;
constexpr std::uint16_t kTextBytesAtom = 0x0FA8;
constexpr std::uint16_t kCryptSession10 = 0x2F14;
constexpr std::uint16_t kCurrentUserAtom = 0x0FF6;
constexpr std::uint16_t kUserEditAtom = 0x0FF5;
constexpr std::uint16_t kPersistFullBlock = 0x1771;
constexpr std::uint16_t kPersistIncrementalBlock = 0x1772;
constexpr std::uint32_t kCurrentUserToken = 0xE391C05F;
// The text type a TextHeaderAtom gives a text box that is not a prompt box.
constexpr std::uint32_t kOtherTextType = 4;
constexpr std::uint32_t kNoTextType = 0xFFFFFFFF;
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kRecordsPerTimeCheck = 4096;
// A chain of saves longer than this is a loop or a forgery, not a deck.
constexpr std::size_t kMaxEdits = 4096;
constexpr std::size_t kUserEditBytes = 20;  // up to the document's persist id

// PowerPoint 97 and later keep a CurrentUserAtom record in the "Current User" stream; PowerPoint 95
// wrote the atom's fields there without a record header, after their size. Its text atoms sit in
// the same record tree, 8-bit text in the Windows code page rather than the low bytes of UTF-16.
bool isPowerPoint95(std::string_view user) {
    return user.size() < 4 || readU16(user, 2) != kCurrentUserAtom;
}

// Where the last save's UserEditAtom lies, as the "Current User" stream tells; nothing when the
// stream does not hold one.
std::optional<std::uint32_t> currentEditOffset(std::string_view user, bool powerPoint95) {
    // The 95 form: size, then the fields; the 97 form: a record header, size, then the fields.
    const std::size_t token = powerPoint95 ? 4 : kHeaderBytes + 4;
    if (!fits(token, 8, user.size()) || readU32(user, token) != kCurrentUserToken) return std::nullopt;
    return readU32(user, token + 4);
}

bool isMaster(std::uint16_t type, std::uint16_t instance) {
    return type == kMainMaster || type == kHandout || (type == kSlideListWithText && instance == kMasterListInstance);
}

// The text atoms of a record tree, in stream order. On a master only the text of the author's own
// text boxes is text of the deck: its prompt boxes hold the prompts the program shows.
class TextWalker {
public:
    TextWalker(std::string_view data, bool powerPoint95, ExtractionSession& session)
        : data_(data), powerPoint95_(powerPoint95), session_(session) {}

    // Walks the records between `begin` and `end`, the end offset of every open container on a stack.
    void walk(std::size_t begin, std::size_t end) {
        std::vector<std::size_t> ends{end};
        std::size_t at = begin;
        masterLevel_ = 0;
        textType_ = kNoTextType;
        while (!ends.empty()) {
            if (at >= ends.back()) {
                at = ends.back();
                ends.pop_back();
                if (ends.size() < masterLevel_) masterLevel_ = 0;
                continue;
            }
            if (++records_ % kRecordsPerTimeCheck == 0) session_.checkTime();
            const std::size_t parentEnd = ends.back();
            if (!fits(at, kHeaderBytes, parentEnd)) {
                session_.warn("presentation record header past its parent at " + std::to_string(at));
                at = parentEnd;
                continue;
            }
            const std::uint16_t versionInstance = readU16(data_, at);
            const std::uint16_t type = readU16(data_, at + 2);
            const std::uint32_t length = readU32(data_, at + 4);
            const std::size_t body = at + kHeaderBytes;
            if (!fits(body, length, parentEnd)) {
                session_.warn("presentation record past its parent at " + std::to_string(at));
                at = parentEnd;
                continue;
            }
            const std::size_t recordEnd = body + length;
            if (type == kCryptSession10) throw std::runtime_error("encrypted presentation");
            const bool container = (versionInstance & 0x0F) == 0x0F;
            if (container) {
                if (ends.size() > kMaxDepth) {
                    if (!warnedDepth_) session_.warn("presentation records nested deeper than " + std::to_string(kMaxDepth));
                    warnedDepth_ = true;
                    at = recordEnd;
                } else {
                    ends.push_back(recordEnd);
                    if (masterLevel_ == 0 && isMaster(type, static_cast<std::uint16_t>(versionInstance >> 4))) {
                        masterLevel_ = ends.size();
                    }
                    at = body;
                }
                continue;
            }
            if (type == kTextHeaderAtom) {
                textType_ = length >= 4 ? readU32(data_, body) : kNoTextType;
            } else if (type == kTextCharsAtom || type == kTextBytesAtom) {
                if (masterLevel_ == 0 || textType_ == kOtherTextType) text(type, data_.substr(body, length));
                textType_ = kNoTextType;
            }
            at = recordEnd;
        }
    }

    bool textFound() const { return textFound_; }

private:
    void text(std::uint16_t type, std::string_view bytes) {
        units_.clear();
        textFound_ = true;
        if (type == kTextCharsAtom) {
            appendUtf16Le(units_, bytes);
        } else if (powerPoint95_) {
            for (const char byte : bytes) units_ += cp1252Unit(static_cast<unsigned char>(byte));
        } else {
            appendLatin1(units_, bytes);
        }
        // Paragraphs inside an atom are separated by CR, vertical tabs are line breaks.
        for (char16_t& unit : units_)
            if (unit == 0x0B) unit = u'\n';
        session_.out().text(utf8Of(units_));
        session_.out().lineBreak();
    }

    std::string_view data_;
    bool powerPoint95_;
    ExtractionSession& session_;
    std::size_t records_ = 0;
    bool warnedDepth_ = false;
    bool textFound_ = false;
    std::size_t masterLevel_ = 0;  // the depth of the open master container; 0 outside one
    std::uint32_t textType_ = kNoTextType;  // of the last TextHeaderAtom, until the text it heads
    std::u16string units_;
};

// The deck's live objects by persist id, read from the persist directories of every save, the
// latest save first: a later save's copy of an object replaces the earlier ones, which fast saves
// leave behind in the stream. Nothing when the stream holds no chain of saves to follow.
std::optional<std::map<std::uint32_t, std::uint32_t>> liveObjects(std::string_view data, std::uint32_t currentEdit,
                                                                  ExtractionSession& session) {
    std::map<std::uint32_t, std::uint32_t> objects;
    std::set<std::uint32_t> edits;
    for (std::uint32_t edit = currentEdit; edits.size() < kMaxEdits && edits.insert(edit).second;) {
        if (!fits(edit, kHeaderBytes + kUserEditBytes, data.size()) || readU16(data, edit + 2) != kUserEditAtom) {
            if (edits.size() == 1) return std::nullopt;
            session.warn("presentation save chain broken at " + std::to_string(edit));
            break;
        }
        const std::size_t body = edit + kHeaderBytes;
        const std::uint32_t previous = readU32(data, body + 8);
        const std::uint32_t directory = readU32(data, body + 12);
        const std::uint16_t directoryType = fits(directory, kHeaderBytes, data.size()) ? readU16(data, directory + 2) : 0;
        if (directoryType != kPersistFullBlock && directoryType != kPersistIncrementalBlock) {
            session.warn("presentation persist directory missing at " + std::to_string(directory));
        } else {
            const std::uint32_t length = readU32(data, directory + 4);
            const std::size_t entriesEnd =
                fits(directory + kHeaderBytes, length, data.size()) ? directory + kHeaderBytes + length : data.size();
            // Entries: a persist id (20 bits) and a count (12 bits), then that many offsets.
            for (std::size_t at = directory + kHeaderBytes; fits(at, 4, entriesEnd);) {
                const std::uint32_t entry = readU32(data, at);
                const std::uint32_t first = entry & 0xFFFFF;
                const std::uint32_t count = entry >> 20;
                at += 4;
                for (std::uint32_t i = 0; i < count && fits(at, 4, entriesEnd); ++i, at += 4) {
                    objects.try_emplace(first + i, readU32(data, at));
                }
            }
        }
        if (previous == 0) break;
        edit = previous;
    }
    return objects;
}

}  // namespace

void readPpt(const DataSource& document, ExtractionSession& session) {
    CompoundFile file(document.bytes, session);
    if (file.hasStream("EncryptedSummary")) throw std::runtime_error("encrypted presentation");
    const auto stream = file.stream("PowerPoint Document");
    if (!stream && file.hasStream("PP40")) throw std::runtime_error("PowerPoint 4.0 presentation not read");
    if (!stream) throw std::runtime_error("no PowerPoint Document stream");
    const std::string_view data = *stream;
    std::optional<std::string> user;
    try {
        user = file.stream("Current User");
    } catch (const FileLimitReached&) {
        throw;
    } catch (const std::exception&) {
        // An unreadable stream: the deck is read as PowerPoint 97 writes it, record after record.
    }
    const bool powerPoint95 = user && isPowerPoint95(*user);
    const std::optional<std::uint32_t> currentEdit = user ? currentEditOffset(*user, powerPoint95) : std::nullopt;
    const auto objects = currentEdit ? liveObjects(data, *currentEdit, session) : std::nullopt;

    TextWalker walker(data, powerPoint95, session);
    if (objects) {
        std::set<std::uint32_t> walked;  // a forged directory may name one place many times
        for (const auto& [id, offset] : *objects) {
            if (!walked.insert(offset).second) continue;
            if (!fits(offset, kHeaderBytes, data.size())) {
                session.warn("presentation object " + std::to_string(id) + " past the stream at " + std::to_string(offset));
                continue;
            }
            const std::uint32_t length = readU32(data, offset + 4);
            walker.walk(offset, fits(offset + kHeaderBytes, length, data.size()) ? offset + kHeaderBytes + length : data.size());
        }
    }
    // Without a chain of saves to follow, or when it leads to no text, every record of the stream.
    if (!walker.textFound()) walker.walk(0, data.size());
    if (powerPoint95 && !walker.textFound()) {
        throw std::runtime_error("PowerPoint 95 presentation not read: no text records in its record tree");
    }
}

}  // namespace qorv::extract
