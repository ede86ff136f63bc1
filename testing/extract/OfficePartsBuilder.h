#pragma once
// OOXML and ODF documents with the parts beside the body that the readers also take text from:
// sheet comments, headers and footers and drawings; slide comments, SmartArt and charts; DOCX
// charts and SmartArt; ODF master-page headers and footers. The part builders take plain text
// and escape it.

#include <string>
#include <utility>
#include <vector>

namespace zeph::testing {

std::string xmlEscaped(const std::string& text);

// --- Workbooks ---
struct XlsxSheet {
    std::vector<std::vector<std::string>> rows;                      // inline strings
    std::vector<std::pair<std::string, std::string>> headerFooter;   // element ("oddHeader"), stored codes
    std::string commentsXml;                                         // whole parts; empty for none
    std::string threadedCommentsXml;
    std::string drawingXml;
};
// Parts are deflated unless `deflate` is false (for parts whose bulk would pass the inflate ratio).
std::string xlsxWorkbook(const std::vector<XlsxSheet>& sheets, bool deflate = true);

// (cell reference, text) each.
std::string xlsxComments(const std::vector<std::pair<std::string, std::string>>& notes);
std::string xlsxThreadedComments(const std::vector<std::pair<std::string, std::string>>& notes);
// One text box per entry, in a sheet drawing.
std::string xlsxDrawing(const std::vector<std::string>& textBoxes);

// --- Presentations ---
struct PptxSlide {
    std::string text;
    std::string notes;                     // empty for none
    std::vector<std::string> commentsXml;  // legacy or modern comment parts
    std::vector<std::string> diagramDataXml;
    std::vector<std::string> chartXml;
};
std::string pptxDeck(const std::vector<PptxSlide>& slides, bool deflate = true);

std::string pptxComments(const std::vector<std::string>& texts);
std::string pptxModernComments(const std::string& text, const std::string& reply);
std::string smartArtData(const std::vector<std::string>& texts);
// A bar chart: its title, one series of that name over the categories, and the values.
std::string chartPart(const std::string& title, const std::string& series, const std::vector<std::string>& categories,
                      const std::vector<std::string>& values);

// --- Word-processing documents ---
std::string docxWithDrawings(const std::string& bodyText, const std::vector<std::string>& chartXml,
                             const std::vector<std::string>& diagramDataXml);

// --- ODF ---
// Master pages of one header and one footer each; the header's text goes in its left region
// when `regions` is set.
std::string odfStyles(const std::vector<std::pair<std::string, std::string>>& headerAndFooter, bool regions = false);
// A paragraph each; no styles part when `stylesXml` is empty.
std::string odtPackage(const std::vector<std::string>& paragraphs, const std::string& stylesXml);
std::string flatOdt(const std::string& bodyText, const std::vector<std::pair<std::string, std::string>>& headerAndFooter);

}  // namespace zeph::testing
