#include "PptBuilder.h"

#include "CfbBuilder.h"

namespace zeph::testing {
namespace {

constexpr std::uint16_t kDocument = 0x03E8;
constexpr std::uint16_t kSlide = 0x03EE;
constexpr std::uint16_t kNotes = 0x03F0;
constexpr std::uint16_t kMainMaster = 0x03F8;
constexpr std::uint16_t kSlideListWithText = 0x0FF0;
constexpr std::uint16_t kPpDrawing = 0x040C;
constexpr std::uint16_t kDrawingContainer = 0xF002;
constexpr std::uint16_t kShapeContainer = 0xF004;
constexpr std::uint16_t kClientTextbox = 0xF00D;
constexpr std::uint16_t kTextHeader = 0x0F9F;

std::string textbox(const std::string& textAtom) {
    return pptContainer(kPpDrawing, {pptContainer(kDrawingContainer, {pptContainer(kShapeContainer, {
        pptContainer(kClientTextbox, {pptAtom(kTextHeader, le32(1)), textAtom})})})});
}

}  // namespace

std::string pptAtom(std::uint16_t type, const std::string& payload, std::uint16_t instance) {
    return le16(static_cast<std::uint16_t>(instance << 4)) + le16(type) + le32(static_cast<std::uint32_t>(payload.size())) + payload;
}

std::string pptContainer(std::uint16_t type, const std::vector<std::string>& children, std::uint16_t instance) {
    std::string body;
    for (const auto& child : children) body += child;
    return le16(static_cast<std::uint16_t>(instance << 4 | 0x0F)) + le16(type) + le32(static_cast<std::uint32_t>(body.size())) + body;
}

std::string pptTextChars(std::u16string_view text) { return pptAtom(0x0FA0, utf16leUnits(text)); }
std::string pptTextBytes(const std::string& latin1) { return pptAtom(0x0FA8, latin1); }

std::string pptDocumentStream(const std::vector<PptSlide>& slides) {
    std::vector<std::string> slideList;
    std::vector<std::string> masterList{pptTextChars(u"Click to edit Master title style")};
    for (const auto& slide : slides) {
        slideList.push_back(pptAtom(kTextHeader, le32(0)));
        slideList.push_back(pptTextChars(slide.title));
        slideList.push_back(pptAtom(kTextHeader, le32(1)));
        slideList.push_back(pptTextBytes(slide.body));
    }
    std::string stream = pptContainer(kDocument, {pptContainer(kSlideListWithText, masterList, 1),
                                                  pptContainer(kSlideListWithText, slideList, 0)});
    stream += pptContainer(kMainMaster, {textbox(pptTextChars(u"Click to edit Master text styles"))});
    for (const auto& slide : slides) {
        stream += pptContainer(kSlide, {pptAtom(0x03EF, std::string(24, '\0'))});
        stream += pptContainer(kNotes, {pptAtom(0x03F1, std::string(8, '\0')), textbox(pptTextChars(slide.notes))});
    }
    return stream;
}

std::string pptCurrentUser() {
    // size, header token, offset of the current edit, user name length, version 0x03F4, 3.0
    const std::string user = "tester";
    return pptAtom(0x0FF6, le32(20) + le32(0xE391C05F) + le32(0) + le16(static_cast<std::uint16_t>(user.size())) + le16(0x03F4) +
                               std::string(1, '\x03') + std::string(1, '\0') + le16(0) + user);
}

std::string pptFile(const std::vector<PptSlide>& slides) {
    return CfbBuilder().add("Current User", pptCurrentUser()).add("PowerPoint Document", pptDocumentStream(slides)).bytes();
}

std::string ppt95File(const std::vector<PptSlide>& slides, const std::string& masterTextBox) {
    constexpr std::uint16_t kSlideAtom = 0x03EF;
    constexpr std::uint16_t kNotesAtom = 0x03F1;
    constexpr std::uint16_t kSlidePersistAtom = 0x03F3;
    constexpr std::uint16_t kUserEdit = 0x0FF5;
    constexpr std::uint16_t kPersistFullBlock = 0x1771;
    constexpr std::uint16_t kPersistIncrementalBlock = 0x1772;
    // Text types of a TextHeaderAtom: the title and body boxes, the notes, a free text box.
    constexpr std::uint32_t kTitleText = 0;
    constexpr std::uint32_t kBodyText = 1;
    constexpr std::uint32_t kNotesText = 2;
    constexpr std::uint32_t kOtherText = 4;
    // Persist ids: the document 1, the master 2, then each slide and its notes.
    constexpr std::uint32_t kMasterId = 2;
    const auto slideId = [](std::size_t index) { return static_cast<std::uint32_t>(3 + 2 * index); };
    const auto textHeader = [](std::uint32_t type) { return pptAtom(kTextHeader, le32(type)); };
    // A SlidePersistAtom: the persist id, flags, the number of box texts, the slide id, reserved.
    const auto slidePersist = [](std::uint32_t persistId, std::uint32_t texts, std::uint32_t id) {
        return pptAtom(kSlidePersistAtom, le32(persistId) + le32(0) + le32(texts) + le32(id) + le32(0));
    };
    // The document: the master list (persist atoms only), then the slide list, where each slide's
    // persist atom is followed by the text of its title and body boxes.
    const auto document = [&](bool draft) {
        std::vector<std::string> texts;
        for (std::size_t index = 0; index < slides.size(); ++index) {
            texts.push_back(slidePersist(slideId(index), 2, static_cast<std::uint32_t>(256 + index)));
            texts.push_back(textHeader(kTitleText));
            texts.push_back(pptTextChars(draft ? kPpt95DraftTitle : std::u16string_view(slides[index].title)));
            texts.push_back(textHeader(kBodyText));
            texts.push_back(pptTextBytes(slides[index].body));
        }
        return pptContainer(kDocument, {pptContainer(kSlideListWithText, {slidePersist(kMasterId, 0, 0x80000000)}, 1),
                                        pptContainer(kSlideListWithText, texts, 0)});
    };
    // The master: its title and body boxes hold the prompts the program shows, which are
    // not the author's; a text box the author put on it (a footer, say) is.
    const auto master = [&] {
        std::vector<std::string> children{pptAtom(kSlideAtom, std::string(24, '\0')), textHeader(kTitleText),
                                          pptTextChars(u"Click to edit Master title style"), textHeader(kBodyText),
                                          pptTextChars(u"Click to edit Master text styles")};
        if (!masterTextBox.empty()) {
            children.push_back(textHeader(kOtherText));
            children.push_back(pptTextBytes(masterTextBox));
        }
        return pptContainer(kMainMaster, children);
    };
    const auto slideRecord = [&](const PptSlide& slide) {
        std::vector<std::string> children{pptAtom(kSlideAtom, std::string(24, '\0'))};
        if (!slide.textBox.empty()) {
            children.push_back(textHeader(kOtherText));
            children.push_back(pptTextBytes(slide.textBox));
        }
        return pptContainer(kSlide, children);
    };
    const auto notesRecord = [&](const PptSlide& slide) {
        return pptContainer(kNotes, {pptAtom(kNotesAtom, std::string(8, '\0')), textHeader(kNotesText), pptTextChars(slide.notes)});
    };
    // lastSlideIdRef, version, minor and major version, the save before, this save's persist
    // directory, the document's persist id, the next free persist id, the last view.
    const auto userEdit = [&](std::uint32_t previous, std::uint32_t directory) {
        return pptAtom(kUserEdit, le32(256) + le16(0) + std::string(1, '\0') + std::string(1, '\x02') + le32(previous) +
                                      le32(directory) + le32(1) + le32(slideId(slides.size())) + le16(1) + le16(0));
    };
    // One run of persist ids from `first`, at `offsets`.
    const auto persistEntry = [](std::uint32_t first, const std::vector<std::uint32_t>& offsets) {
        std::string entry = le32(static_cast<std::uint32_t>(offsets.size()) << 20 | first);
        for (const std::uint32_t offset : offsets) entry += le32(offset);
        return entry;
    };
    const auto here = [](const std::string& stream) { return static_cast<std::uint32_t>(stream.size()); };

    // The first save: every object, each slide without its text box yet.
    std::string stream;
    std::vector<std::uint32_t> firstOffsets{here(stream)};
    stream += document(true);
    firstOffsets.push_back(here(stream));
    stream += master();
    for (const auto& slide : slides) {
        PptSlide bare = slide;
        bare.textBox.clear();
        firstOffsets.push_back(here(stream));
        stream += slideRecord(bare);
        firstOffsets.push_back(here(stream));
        stream += notesRecord(slide);
    }
    const std::uint32_t firstDirectory = here(stream);
    stream += pptAtom(kPersistFullBlock, persistEntry(1, firstOffsets));
    const std::uint32_t firstEdit = here(stream);
    stream += userEdit(0, firstDirectory);
    // What the fast save left of a record it tore: a header whose length runs past the stream.
    stream += le16(0) + le16(0x0FA0) + le32(0x7FFFFFF0) + std::string("\x13\x00\x42\x00", 4);

    // The fast save: the document and the slides again, the master and the notes left as they were.
    std::string directory;
    const std::uint32_t documentAt = here(stream);
    stream += document(false);
    directory += persistEntry(1, {documentAt});
    for (std::size_t index = 0; index < slides.size(); ++index) {
        const std::uint32_t at = here(stream);
        stream += slideRecord(slides[index]);
        directory += persistEntry(slideId(index), {at});
    }
    const std::uint32_t secondDirectory = here(stream);
    stream += pptAtom(kPersistIncrementalBlock, directory);
    const std::uint32_t currentEdit = here(stream);
    stream += userEdit(firstEdit, secondDirectory);

    // The "Current User" stream: the size of what follows, then the header token, the last save,
    // the name's length, the file version, major and minor version and the name; the whole stream
    // under 28 bytes, shorter than any PowerPoint 97 one.
    const std::string user = "Jane";
    const std::string fields = le32(0xE391C05F) + le32(currentEdit) + le16(static_cast<std::uint16_t>(user.size())) +
                               le16(0x03F3) + std::string(1, '\x02') + std::string(1, '\0') + le16(0) + user;
    return CfbBuilder()
        .add("Current User", le32(static_cast<std::uint32_t>(fields.size())) + fields)
        .add("PowerPoint Document", stream)
        .bytes();
}

}  // namespace zeph::testing
