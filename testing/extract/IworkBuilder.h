#pragma once
// Hand-built iWork packages of the older XML kind (index.xml, index.apxl), zipped with ZipBuilder,
// and the compressed parts packages may hold: gzip-compressed XML and the chunked, Snappy-coded
// object archives (.iwa) of the newer kind. Text is put in as given, so callers may pass
// markup-free UTF-8 only.

#include <cstddef>
#include <string>
#include <vector>

namespace zeph::testing {

// A Pages document with these body paragraphs; `doctype` goes before the root element.
std::string pagesPackage(const std::vector<std::string>& paragraphs, const std::string& doctype = {});

// The same Pages document with its XML stored gzip-compressed, as "index.xml.gz".
std::string gzippedPagesPackage(const std::vector<std::string>& paragraphs);

// A Pages package whose gzip-compressed index.xml.gz inflates to `count` copies of `paragraph`:
// a few hundred KB holding any size of XML, deflated as it is generated.
std::string gzipBombPagesPackage(const std::string& paragraph, std::size_t count);

// `bytes` as one gzip member.
std::string gzipped(const std::string& bytes);

// One object archive of `chunks` chunks, each a literal byte copied to about 16 MiB by 64-byte
// back references: three bytes of file for every 64 of output.
std::string iwaCopyFlood(std::size_t chunks);

// A newer-kind Pages package holding `documentIwa` as Index/Document.iwa, stored.
std::string iwaPagesPackage(const std::string& documentIwa);

// A Pages package of the older kind that also holds an Index.zip with `documentIwa` (deflated) as
// Index/Document.iwa: libetonyek tries the newer kind's path first.
std::string pagesPackageWithIndexZip(const std::vector<std::string>& paragraphs, const std::string& documentIwa);

// A Numbers document with one sheet and one table; a cell is a number when `numeric` says so.
struct NumbersCell {
    std::string value;
    bool numeric = false;
};
std::string numbersPackage(const std::vector<std::vector<NumbersCell>>& rows);

// A Keynote presentation with one slide whose text object holds `slideText`, and its notes.
std::string keynotePackage(const std::string& slideText, const std::string& notesText);

}  // namespace zeph::testing
