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

std::string ppt95File(const std::vector<PptSlide>& slides) {
    const std::string user = "tester";
    return CfbBuilder()
        .add("Current User", le32(static_cast<std::uint32_t>(user.size())) + user)
        .add("PowerPoint Document", pptDocumentStream(slides))
        .bytes();
}

}  // namespace zeph::testing
