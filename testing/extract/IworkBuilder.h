#pragma once
// Hand-built iWork packages of the older XML kind (index.xml, index.apxl), zipped with ZipBuilder.
// Text is put in as given, so callers may pass markup-free UTF-8 only.

#include <string>
#include <vector>

namespace zeph::testing {

// A Pages document with these body paragraphs; `doctype` goes before the root element.
std::string pagesPackage(const std::vector<std::string>& paragraphs, const std::string& doctype = {});

// A Numbers document with one sheet and one table; a cell is a number when `numeric` says so.
struct NumbersCell {
    std::string value;
    bool numeric = false;
};
std::string numbersPackage(const std::vector<std::vector<NumbersCell>>& rows);

// A Keynote presentation with one slide whose text object holds `slideText`, and its notes.
std::string keynotePackage(const std::string& slideText, const std::string& notesText);

}  // namespace zeph::testing
