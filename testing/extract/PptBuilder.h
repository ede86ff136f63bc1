#pragma once
// Presentation record streams: atoms and containers, and a presentation of slides with notes
// and a master whose placeholder text a reader must skip.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zeph::testing {

std::string pptAtom(std::uint16_t type, const std::string& payload, std::uint16_t instance = 0);
std::string pptContainer(std::uint16_t type, const std::vector<std::string>& children, std::uint16_t instance = 0);
std::string pptTextChars(std::u16string_view text);
std::string pptTextBytes(const std::string& latin1);

struct PptSlide {
    std::u16string title;
    std::string body;  // Latin-1 (Windows code page in a 95 deck), stored in a TextBytesAtom
    std::u16string notes;
    std::string textBox = {};  // 95 decks: a text box on the slide, 8-bit; none when empty
};

// The PowerPoint Document stream.
std::string pptDocumentStream(const std::vector<PptSlide>& slides);
// The stream inside a compound file, beside a "Current User" stream holding a CurrentUserAtom.
std::string pptCurrentUser();
std::string pptFile(const std::vector<PptSlide>& slides);
// A deck laid out as PowerPoint 95 saves it, saved twice, the second time fast. The layout
// follows the published PowerPoint 97 file format description (record headers, the document's
// record tree, persist directories, text atoms) and, for the "Current User" stream, what readers
// know of 95 decks: the fields of a
// CurrentUserAtom without its record header, after their size, the whole stream under 28 bytes.
// Every save ends with its persist directory (a full block first, then an incremental one) and a
// UserEditAtom that links to the save before. The document's slide list holds each slide's
// persist atom and the text of its title and body boxes; the master holds the prompts of
// its prompt boxes and, when `masterTextBox` is given, a text box of the author's; slides hold
// their text boxes and notes their text, each text after a TextHeaderAtom naming its type. The
// first save's document, with draft titles, lies superseded at the start of the stream, and the
// space the fast save left behind holds a torn record, so only a reader that follows the persist
// directories finds the live text: titles and notes in 16-bit atoms, bodies, text boxes and the
// master's text box in 8-bit ones.
std::string ppt95File(const std::vector<PptSlide>& slides, const std::string& masterTextBox = {});
// The text such a deck's first save held and its second replaced.
inline constexpr std::u16string_view kPpt95DraftTitle = u"Draft title";

}  // namespace zeph::testing
