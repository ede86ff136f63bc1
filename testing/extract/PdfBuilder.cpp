/*
 * Writes small PDF files by hand: pages are collected first, and bytes() then lays out the
 * objects, the cross-reference table and the trailer in one go. Compression is a setting for the
 * whole document, read only in bytes(), so it may be set before or after adding pages.
 */
#include "PdfBuilder.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

#include "FileText.h"

namespace zeph::testing {
namespace {

// Puts a backslash before the characters that delimit or escape a PDF literal string, so f(x)
// becomes f\(x\).
std::string escaped(const std::string& line) {
    std::string out;
    for (char c : line) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string deflate(const std::string& bytes) {
    // Starts as the worst-case size; compress2 replaces it with the real one, to which the buffer
    // is then cut.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                  static_cast<uLong>(bytes.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

}  // namespace

PdfBuilder& PdfBuilder::page(std::vector<std::string> lines, std::string operators) {
    pages_.push_back({std::move(lines), std::move(operators)});
    return *this;
}

PdfBuilder& PdfBuilder::deflated() {
    deflated_ = true;
    return *this;
}

std::string pdfOperatorFlood(const std::string& words, std::size_t times) {
    // With no leading, each ' goes back to the start of the same line and shows the character there.
    return PdfBuilder().deflated().page({words}, "BT /F1 11 Tf 0 TL 56 700 Td " + repeated("(a) ' ", times) + "ET\n").bytes();
}

// An object's number is its position in `objects` plus one, so the push order must match the
// numbers written in the references. Page i is object 4 + 2i and its content 5 + 2i: two pages
// give Kids 4 and 6, with contents 5 and 7.
std::string PdfBuilder::bytes() const {
    // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content stream per page.
    std::vector<std::string> objects;
    std::string kids;
    for (std::size_t i = 0; i < pages_.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        // Lines start at y 780 and step down 14 without wrapping: the 56th sits at y 10, and later
        // ones fall below the page.
        std::string content = "BT /F1 11 Tf 14 TL 56 780 Td\n";
        for (const auto& line : pages_[i].lines) content += "(" + escaped(line) + ") Tj T*\n";
        content += "ET\n" + pages_[i].operators;
        // Must come before the dictionary is written, because /Length counts the stored bytes.
        if (deflated_) content = deflate(content);
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + (deflated_ ? " /Filter /FlateDecode" : "") +
                          " >>\nstream\n" + content + "\nendstream");
    }
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto offset : offsets) {
        char line[32];
        // Cross-reference entries must be exactly 20 bytes, hence the ten-digit offset and the
        // space before the newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace zeph::testing
