#pragma once
// Presentation record streams: atoms and containers, and a presentation of slides with notes
// and a master whose placeholder text a reader must skip.

#include <cstdint>
#include <string>
#include <vector>

namespace zeph::testing {

std::string pptAtom(std::uint16_t type, const std::string& payload, std::uint16_t instance = 0);
std::string pptContainer(std::uint16_t type, const std::vector<std::string>& children, std::uint16_t instance = 0);
std::string pptTextChars(std::u16string_view text);
std::string pptTextBytes(const std::string& latin1);

struct PptSlide {
    std::u16string title;
    std::string body;  // Latin-1, stored in a TextBytesAtom
    std::u16string notes;
};

// The PowerPoint Document stream.
std::string pptDocumentStream(const std::vector<PptSlide>& slides);
// The stream inside a compound file, beside a "Current User" stream holding a CurrentUserAtom.
std::string pptCurrentUser();
std::string pptFile(const std::vector<PptSlide>& slides);
// The same as PowerPoint 95 saves it: its "Current User" stream holds no CurrentUserAtom.
std::string ppt95File(const std::vector<PptSlide>& slides);

}  // namespace zeph::testing
