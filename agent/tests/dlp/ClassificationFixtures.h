#pragma once
// User files with known findings for the scanner's tests and benchmark. The scanner refuses files
// under 1 KiB, so each is padded with plain prose (which finds nothing) past that size.

#include <string>
#include <vector>

#include "DistinctCards.h"
#include "PdfBuilder.h"
#include "ZipBuilder.h"

namespace dlp_test {

inline std::string prose(std::size_t atLeast) {
    std::string text;
    while (text.size() < atLeast) text += "The quarterly report was shared with the board last week, and the figures looked sound.\n";
    return text;
}

// Prose that no other call gives: a copy would be answered from the store without classifying.
inline std::string uniqueProse(int number) { return prose(1100) + "Item " + std::to_string(number) + ".\n"; }

// A DOCX whose body is `bodyXml`, stored without compression.
inline std::string docxWithBodyXml(const std::string& bodyXml) {
    const std::string body = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                             bodyXml + "</w:body></w:document>";
    return zeph::testing::ZipBuilder()
        .add("[Content_Types].xml",
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override PartName=\"/word/document.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>",
             false)
        .add("word/document.xml", body, false)
        .bytes();
}

// A small docx whose core properties nest `depth` elements: the metadata tool spends about half a
// minute on 10,000 of them, the content extraction (which reads only the body) nothing.
inline std::string docxWithNestedProperties(std::size_t depth, const std::string& text) {
    std::string nested;
    for (std::size_t i = 0; i < depth; ++i) nested += "<a>";
    for (std::size_t i = 0; i < depth; ++i) nested += "</a>";
    const std::string core = "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" + nested + "<dc:creator>me</dc:creator></cp:coreProperties>";
    return zeph::testing::ZipBuilder()
        .add("[Content_Types].xml",
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override PartName=\"/word/document.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>")
        .add("docProps/core.xml", core)
        .add("word/document.xml",
             "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>" + text +
                 "</w:t></w:r></w:p></w:body></w:document>")
        .bytes();
}

// A .docx of 2.1 million distinct valid card numbers (more than the extraction keeps), a few
// hundred per paragraph: every one a finding.
inline std::string docxOfDistinctCards() {
    constexpr std::size_t kNumbers = 2'100'000;
    constexpr std::size_t kPerParagraph = 500;
    std::string body;
    body.reserve(kNumbers * 24);
    for (std::size_t first = 0; first < kNumbers; first += kPerParagraph) {
        body += "<w:p><w:r><w:t>";
        for (std::uint64_t i = first; i < first + kPerParagraph; ++i) {
            body += distinctCardNumber(i);
            body += ' ';
        }
        body += "</w:t></w:r></w:p>";
    }
    return docxWithBodyXml(body);
}

inline std::string docxWithText(const std::string& text) { return docxWithBodyXml("<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"); }

inline std::string cardDocx() { return docxWithText("Please charge 4111 1111 1111 1111 for the order. " + prose(1200)); }
inline std::string mailText() { return prose(1100) + "Write to john.doe@example.com about it.\n"; }
inline std::string plainProse() { return prose(1100); }
inline std::string phonePdf() {
    std::vector<std::string> lines{"Call 1-415-555-0132 about the order."};
    for (int i = 0; i < 20; ++i) lines.push_back("The quarterly report was shared with the board last week.");
    return zeph::testing::PdfBuilder().page(lines).bytes();
}
inline std::string cSource() {
    std::string source = "#include <stdio.h>\n\n";
    for (int i = 0; source.size() < 1100; ++i)
        source += "static int helper" + std::to_string(i) + "(int value)\n{\n    return value + " + std::to_string(i) + ";\n}\n\n";
    return source + "int main(void)\n{\n    printf(\"hello\\n\");\n    return helper0(0);\n}\n";
}

}  // namespace dlp_test
