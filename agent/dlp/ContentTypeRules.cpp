#include "dlp/ContentTypeRules.h"

#include <locale>

#include "coreUtility/BaseUtility.h"

namespace qorv {
namespace {

struct Row {
    const char* pattern;
    const char* extension;
};

constexpr Row kOffice[] = {
    {"application/msword", ".doc"},
    {"application/vnd.ms-excel", ".xls"},
    {"application/vnd.oasis.opendocument.text", ".odt"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
};
constexpr Row kArchives[] = {
    {"application/x-7z-compressed", ".7z"},
    {"application/x-rar", ".rar"},
    {"application/x-tar", ".tar"},
    {"application/zip", ".zip"},
};
constexpr Row kText[] = {
    {"text/x-c", ".cpp"},
    {"text/x-java", ".java"},
    {"text/rtf", ".rtf"},
    {"text/csv", ".csv"},
};

bool mentions(const std::string& mimeType, const char* pattern) {
    return BaseUtility::findSubstrCaseInsensitive(mimeType, pattern, std::locale::classic()) >= 0;
}

template <std::size_t N>
const Row* firstMatch(const std::string& mimeType, const Row (&rows)[N]) {
    for (const Row& row : rows) {
        if (mentions(mimeType, row.pattern)) return &row;
    }
    return nullptr;
}

void set(ZephFileInfo& info, ZephFileType type, const char* extension) {
    info.fileTypeActualEvenAfterModified = type;
    info.basicFileInfo.fileExtActualEvenAfterRenamed = extension;
}

}  // namespace

void applyContentType(const std::string& mimeType, ZephFileInfo& info) {
    if (const Row* office = firstMatch(mimeType, kOffice)) set(info, FILE_TYPE_DOCUMENT, office->extension);
    if (mentions(mimeType, "application/pdf")) set(info, FILE_TYPE_PDF, ".pdf");
    if (const Row* archive = firstMatch(mimeType, kArchives)) set(info, FILE_TYPE_ARCHIVES, archive->extension);
    if (mentions(mimeType, "text")) {
        const Row* text = firstMatch(mimeType, kText);
        set(info, FILE_TYPE_TXT, text ? text->extension : "plainText");
    }
    if (mentions(mimeType, "image/")) {
        info.fileTypeActualEvenAfterModified = FILE_TYPE_IMAGE;
        if (mentions(mimeType, "image/png")) info.basicFileInfo.fileExtActualEvenAfterRenamed = ".png";
    }
}

}  // namespace qorv
