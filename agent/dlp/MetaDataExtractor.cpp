/*
 * Builds the description of one file from its path, using content detection, the digest functions,
 * exiftool and the code signing lookup. The public getAllFileInfo variants differ in where the
 * digests come from and whether document properties are read; they share describe(), which runs
 * the digest callback they pass. describe() detects the content type first, then takes file-system
 * facts and digests, and chooses between document and application facts last, because that choice
 * depends on the detected type. The getFileInfo overloads each fill one part of the record and can
 * also be called alone.
 */
#include "dlp/MetaDataExtractor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "coreUtility/BundleCopyright.h"
#include "dlp/AppInfo.h"
#include "dlp/ContentTypeRules.h"
#include "dlp/DeveloperName.h"
#include "dlp/Exec.h"
#include "dlp/ExiftoolValues.h"
#include "dlp/FileActualTypeExtractor.h"
#include "dlp/MetaDataText.h"
#include "log.h"
#include "platform/codesign/CodeSigning.h"

namespace qorv {
namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char may hold for bytes outside ASCII.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// An exact comparison, so the caller lowers the extension first and the choices carry their dot.
bool isOneOf(const std::string& extension, std::initializer_list<const char*> choices) {
    return std::any_of(choices.begin(), choices.end(), [&](const char* choice) { return extension == choice; });
}

// The bundle folder an application path lies in: up to and including its first ".app".
std::string bundlePathOf(const std::string& path) {
    const std::size_t app = path.find(".app");
    // In "/Applications/Foo.app/Contents/MacOS/Foo" the match is at 17, so the first 21
    // characters, "/Applications/Foo.app", are kept.
    return app == std::string::npos ? path : path.substr(0, app + 4);
}

}  // namespace

void MetaDataExtractor::getFileInfo(const std::string& path, ZephBasicFileInfo* info) {
    if (info == nullptr) return;
    const std::filesystem::path place(path);
    info->filePath = path;
    info->fileName = place.filename().string();
    info->fileExt = getFileExtension(path);

    struct stat facts {};
    const bool known = ::stat(path.c_str(), &facts) == 0;
    // A folder counts as its own folder; for anything else, or when stat fails, the parent part of
    // the path is used.
    info->folder = known && S_ISDIR(facts.st_mode) ? path : place.parent_path().string();
    // The cast keeps the low 32 bits: a file of 5 GiB (5368709120 bytes) is recorded as
    // 1073741824.
    info->sizeInBytes = known ? static_cast<std::uint32_t>(facts.st_size) : 0;
    info->dateCreated = known ? static_cast<std::int64_t>(facts.st_ctime) : 0;
    info->dateModified = known ? static_cast<std::int64_t>(facts.st_mtime) : 0;
}

void MetaDataExtractor::getFileInfo(const std::string& path, ZephDocumentFileInfo* info) {
    if (info == nullptr) return;
    // The tool parses what a user wrote, so it runs as the file's owner: it can read nothing its
    // owner could not, whatever the path names by the time it opens it. Root's files and anything
    // but a regular file (a link above all) keep the default properties.
    struct stat facts {};
    // lstat looks at the link itself where stat would report its target, so a link fails the
    // regular-file test.
    if (::lstat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_uid == 0) {
        LOG_WARN(LOGGER_DLP, "exiftool is not run as root or on a link: default document properties for {}", path);
        return;
    }
    // An absolute path can never be read as one of the tool's options.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;
    fillDocumentProperties(exec({"exiftool", "-j", absolute.string()}, {facts.st_uid, facts.st_gid}), path, *info);
}

bool MetaDataExtractor::getFileInfo(const std::string& path, _FILEINFO* info) {
    const std::string bundlePath = bundlePathOf(path);
    // Collected in a local record, so `info` is overwritten as a whole, even when nothing was
    // found.
    _FILEINFO facts;
    const bool hasDictionary = getAppInfo(bundlePath, facts);
    std::string developer;
    std::string error;
    const bool hasDeveloper = getDeveloperName(bundlePath, developer, error);
    // The signature's developer replaces the company name getAppInfo left; if there is none, that
    // value stays and the reason in `error` is dropped.
    if (hasDeveloper) facts.companyName = developer;
    if (info != nullptr) *info = facts;
    return hasDeveloper || hasDictionary;
}

bool MetaDataExtractor::getDeveloperName(const std::string& path, std::string& developer, std::string& error) {
    const platform::SigningInfoLookup lookup = platform::codeSigning().staticSigningInfo(path);
    if (lookup.failedAt) {
        switch (*lookup.failedAt) {
            case platform::SigningInfoStep::Url: error = "Failed to create URL for app path."; break;
            case platform::SigningInfoStep::StaticCode: error = "Failed to create static code object."; break;
            case platform::SigningInfoStep::SigningInformation: error = "Failed to retrieve signing information."; break;
        }
        return false;
    }
    // An ad hoc signature can be read but carries no certificate, so a lookup with no failed step
    // may still name nobody.
    if (lookup.info.certificates.empty()) {
        error = "No certificates found in signing information.";
        return false;
    }
    developer = developerFromSigning(lookup.info, [&] { return getCopyrightString(path); });
    return true;
}

void MetaDataExtractor::getAllFileInfo(const std::string& path, ZephFileInfo* info, bool detectActualType) {
    // If a digest throws, the exception leaves describe() with the file-system facts already
    // written to `info` and fileType still at its text default.
    describe(path, info, detectActualType, [&path](FileHashes& digests) {
        digests.md5 = md5_from_file(path);
        digests.sha1 = sha1_from_file(path);
        digests.sha256 = sha256_from_file(path);
    });
}

void MetaDataExtractor::getAllFileInfo(const std::string& path, ZephFileInfo* info, bool detectActualType,
                                       const FileHashes& digests) {
    describe(path, info, detectActualType, [&digests](FileHashes& into) {
        into.md5 = digests.md5;
        into.sha1 = digests.sha1;
        into.sha256 = digests.sha256;
    });
}

bool MetaDataExtractor::getAllFileInfoButDocumentProperties(const std::string& path, ZephFileInfo* info,
                                                            bool detectActualType, const FileHashes& digests) {
    return describe(
        path, info, detectActualType, [&digests](FileHashes& into) { into = digests; }, false);
}

bool MetaDataExtractor::describe(const std::string& path, ZephFileInfo* info, bool detectActualType,
                                 const std::function<void(FileHashes&)>& digest, bool readDocumentProperties) {
    if (info == nullptr) return false;
    // The branches below read fileTypeActualEvenAfterModified, so detection has to come before
    // them; when it is skipped they see the value the caller left there.
    if (detectActualType) {
        std::string mime;
        std::string error;
        if (FileActualTypeExtractor::getInstance().getMimeDesc(path, mime, error)) {
            applyContentType(mime, *info);
        } else {
            info->basicFileInfo.fileExtActualEvenAfterRenamed = error;
        }
    }

    const std::string extension = lowerCase(getFileExtension(path));
    info->fileType = FILE_TYPE_TXT;
    getFileInfo(path, &info->basicFileInfo);
    digest(info->fileHashes);

    bool partFilled = false;
    bool document = false;
    // Marks the file as a document even when the tool is not to be run, which is how the caller
    // learns that the properties are still to be read.
    const auto documentProperties = [&] {
        document = true;
        if (readDocumentProperties) getFileInfo(path, &info->documentFileInfo);
    };
    // Content decides first which part is filled: a document renamed "a.png" gets document
    // properties here, while the chain below still sets its fileType to image. partFilled keeps
    // that chain from filling a second part.
    if (info->fileTypeActualEvenAfterModified == FILE_TYPE_DOCUMENT) {
        documentProperties();
        partFilled = true;
    } else if (info->fileTypeActualEvenAfterModified == FILE_TYPE_EXECUTABLE) {
        getFileInfo(path, &info->appFileInfo);
        partFilled = true;
    }

    if (isOneOf(extension, {".exe", ".msi", ".dll"})) {
        info->fileType = FILE_TYPE_EXECUTABLE;
        if (!partFilled) getFileInfo(path, &info->appFileInfo);
    } else if (isOneOf(extension, {".doc", ".docx", ".ppt", ".pptx", ".xls", ".xlsx", ".odt"})) {
        info->fileType = FILE_TYPE_DOCUMENT;
        if (!partFilled) documentProperties();
    } else if (extension == ".pdf") {
        info->fileType = FILE_TYPE_PDF;
    } else if (info->fileTypeActualEvenAfterModified == FILE_TYPE_ARCHIVES ||
               isOneOf(extension, {".zip", ".7z", ".rar", ".tar", ".gz"})) {
        info->fileType = FILE_TYPE_ARCHIVES;
    } else if (extension == ".png") {
        info->fileType = FILE_TYPE_IMAGE;
    }
    return document;
}

}  // namespace qorv
