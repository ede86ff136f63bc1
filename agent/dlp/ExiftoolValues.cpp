/*
 * Cuts one JSON object out of the tool's output by searching for braces, then looks up each
 * property in it by its quoted key. readExiftoolValue yields the cleaned text of a property, and
 * numeric fields pass that text on to readExiftoolCount. A property that is absent overwrites its
 * field with an empty text or 0, whereas output without an object leaves the record untouched.
 */
#include "dlp/ExiftoolValues.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "dlp/MetaDataText.h"

namespace qorv {

std::string readExiftoolValue(const std::string& object, const std::string& key) {
    const std::size_t at = object.find(key);
    if (at == std::string::npos) return {};
    const std::size_t colon = object.find(':', at);
    const std::size_t start = colon == std::string::npos ? 0 : colon + 1;
    // In {"Title":"Plan","Pages":3} the title ends at the comma and becomes Plan once its quotes
    // are removed; Pages has no comma after it, so its text is 3} until the brace is dropped.
    const std::size_t comma = object.find(',', start);
    std::string value = object.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // The object's last value runs to its end: its closing brace is no part of the value.
    if (comma == std::string::npos && !value.empty() && value.back() == '}' && object.back() == '}') value.pop_back();
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    const std::size_t last = value.find_last_not_of(" \t\r\n");
    value.erase(last == std::string::npos ? 0 : last + 1);
    return trim(value);
}

std::uint32_t readExiftoolCount(const std::string& value) {
    std::size_t start = value.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string::npos) return 0;
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are stepped over by
    // hand.
    if (value[start] == '+') ++start;
    std::uint64_t number = 0;
    const char* first = value.data() + start;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(first, end, number);
    if (error != std::errc() || stop == first) return 0;
    // Parsing into 64 bits lets this test see an excess: 4294967296 gives 0 here, and the cast
    // below cannot truncate.
    if (number > std::numeric_limits<std::uint32_t>::max()) return 0;
    return static_cast<std::uint32_t>(number);
}

void fillDocumentProperties(const std::string& toolOutput, const std::string& path, ZephDocumentFileInfo& info) {
    if (toolOutput.empty()) return;
    const std::size_t open = toolOutput.find('{');
    if (open == std::string::npos) return;
    const std::size_t close = toolOutput.find('}', open);
    const std::string object =
        toolOutput.substr(open, close == std::string::npos ? std::string::npos : close - open + 1);
    // The keys carry their quotation marks so that "Title" does not match inside a longer name
    // such as "SubTitle".
    auto text = [&](const char* key) { return readExiftoolValue(object, key); };

    info.title = text("\"Title\"");
    info.subject = text("\"Subject\"");
    info.tagsArr = text("\"Keywords\"");
    info.categoriesArr = text("\"Categories\"");
    info.comments = text("\"Comments\"");
    info.authorsArr = text("\"Author\"");
    info.lastSavedBy = text("\"LastModifiedBy\"");
    info.revisionNumber = text("\"RevisionNumber\"");
    info.versionNumber = text("\"Version\"");
    info.programName = text("\"Creator\"");
    info.company = text("\"Company\"");
    info.manager = text("\"Manager\"");
    info.mimeType = text("\"MIMEType\"");
    info.pageCount = readExiftoolCount(text("\"Pages\""));
    info.wordCount = readExiftoolCount(text("\"Words\""));
    info.charCount = readExiftoolCount(text("\"Characters\""));
    info.fileName = text("\"FileName\"");
    info.filePath = path;
    info.fileExt = text("\"FileTypeExtension\"");
    info.fileExtActualEvenAfterRenamed = text("\"OriginalFileName\"");
    info.sizeInBytes = readExiftoolCount(text("\"FileSize\""));
    info.dateCreated = parseDate(text("\"CreateDate\""));
    info.dateModified = parseDate(text("\"ModifyDate\""));
    info.folder = text("\"Directory\"");
}

}  // namespace qorv
