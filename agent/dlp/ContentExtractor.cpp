#include "dlp/ContentExtractor.h"

#include <algorithm>

#include "dlp/extract/CompoundFileTypes.h"
#include "dlp/extract/ContentTypeDetector.h"
#include "dlp/extract/ExtractionSession.h"
#include "dlp/extract/InputFile.h"
#include "dlp/extract/LimitReached.h"
#include "dlp/extract/MagicDetector.h"
#include "dlp/extract/ParsingChain.h"
#include "dlp/extract/PlainTextExporter.h"
#include "dlp/extract/StandardReaders.h"

namespace qorv {
namespace {

const extract::ReaderRegistry& standardReaders() {
    static const extract::ReaderRegistry readers = [] {
        extract::ReaderRegistry registry;
        extract::addStandardReaders(registry);
        return registry;
    }();
    return readers;
}

std::string exceptionText(int line, const std::string& what) {
    return "Exception in [extractContent:" + std::to_string(line) + "]: " + what;
}

// The support check on a file's first bytes; false with the error set when its type is unknown.
template <class ReadHead>
bool hasKnownType(ReadHead readHead, const std::string& path, std::string& error) {
    try {
        // libmagic knows no Excel 2.x or 3.0 worksheet; the workbook reader does.
        const auto head = readHead();
        if (!extract::magicMimeType(head) && !extract::isOldWorksheetFile(head)) {
            error = "Unsupported or unrecognizable file type: " + path;
            return false;
        }
        return true;
    } catch (const std::exception& failure) {
        error = std::string("Failed to detect file type: ") + failure.what();
    } catch (...) {
        error = "Failed to detect file type: unknown exception";
    }
    return false;
}

void appendWarnings(std::string& error, const std::vector<std::string>& warnings) {
    for (const auto& warning : warnings) {
        if (!error.empty()) error += " | ";
        error += "[WARNING] " + warning;
    }
}

}  // namespace

bool ContentExtractor::isSupportedFileType(const std::string& path, std::string& error) {
    try {
        const auto file = extract::openInputFile(path, error);
        return file && hasKnownType([&] { return extract::readHead(*file, extract::kMagicHeadBytes); }, path, error);
    } catch (const std::exception& failure) {
        error = std::string("Failed to detect file type: ") + failure.what();
    } catch (...) {
        error = "Failed to detect file type: unknown exception";
    }
    return false;
}

bool ContentExtractor::extractContent(const std::string& path, std::string& text, std::string& error) {
    try {
        const auto file = extract::openInputFile(path, error);
        if (!file) return false;
        return extractContent(*file, path, text, error, limits_.inputFileBytes);
    } catch (const std::exception& failure) {
        error = exceptionText(__LINE__, failure.what());
    } catch (...) {
        error = exceptionText(__LINE__, "unknown exception");
    }
    return false;
}

bool ContentExtractor::extractContent(const extract::InputFile& file, const std::string& path, std::string& text,
                                      std::string& error, std::uint64_t readLimit) {
    // Every exception stops here: one escaping would end the scanning thread and the daemon.
    try {
        if (!hasKnownType([&] { return extract::readHead(file, extract::kMagicHeadBytes); }, path, error)) return false;
        return extractKnownType(extract::readWhole(file, std::min(readLimit, limits_.inputFileBytes)), path, text,
                                error);
    } catch (const std::exception& failure) {
        error = exceptionText(__LINE__, failure.what());
    } catch (...) {
        error = exceptionText(__LINE__, "unknown exception");
    }
    return false;
}

bool ContentExtractor::extractContentFromBytes(std::string bytes, const std::string& path, std::string& text,
                                               std::string& error) {
    try {
        if (bytes.size() > limits_.inputFileBytes) throw extract::LimitReached("input file size", limits_.inputFileBytes);
        const auto head = [&] {
            return std::string_view(bytes.data(), std::min(bytes.size(), extract::kMagicHeadBytes));
        };
        if (!hasKnownType(head, path, error)) return false;
        return extractKnownType(std::move(bytes), path, text, error);
    } catch (const std::exception& failure) {
        error = exceptionText(__LINE__, failure.what());
    } catch (...) {
        error = exceptionText(__LINE__, "unknown exception");
    }
    return false;
}

bool ContentExtractor::extractKnownType(std::string bytes, const std::string& path, std::string& text,
                                        std::string& error) {
    try {
        extract::DataSource document;
        document.bytes = std::move(bytes);
        const auto slash = path.rfind('/');
        document.name = slash == std::string::npos ? path : path.substr(slash + 1);

        extract::PlainTextExporter out(limits_.outputBytes);
        extract::ExtractionSession session(limits_, out);
        const auto type = extract::detectContentType(document, session);
        if (!type) {
            error = "Could not detect MIME type for: " + path;
            return false;
        }
        extract::ParsingChain chain(standardReaders(), session);
        chain.run(document, *type);

        appendWarnings(error, session.warnings());
        text = out.take();
        if (text.empty()) {
            error = "No text content could be extracted from: " + path;
            return false;
        }
        return true;
    } catch (const std::exception& failure) {
        error = exceptionText(__LINE__, failure.what());
    } catch (...) {
        error = exceptionText(__LINE__, "unknown exception");
    }
    return false;
}

}  // namespace qorv
