#pragma once
// How the daemon describes a file and the application that touches it. Plain values: copied
// whenever they are stored (cache entries, queue items, telemetry records), no locks of their
// own; whoever owns an instance serialises access to it.

#include <cstdint>
#include <string>

namespace qorv {

// The class of a file; the numbers are those of the telemetry wire schema's file-type enum.
enum ZephFileType : std::int32_t {
    FILE_TYPE_NA = 0,
    FILE_TYPE_TXT = 1,
    FILE_TYPE_RTF = 2,
    FILE_TYPE_PDF = 3,
    FILE_TYPE_IMAGE = 4,
    FILE_TYPE_MEDIA = 5,
    FILE_TYPE_DOCUMENT = 6,
    FILE_TYPE_EXECUTABLE = 7,
    FILE_TYPE_ARCHIVES = 8,
    FILE_TYPE_SYSTEM = 9,
    FILE_TYPE_CONFIGURATION_FILES = 10,
    FILE_TYPE_DATABASES = 11,
    FILE_TYPE_TEMPORARY_FILES = 12,
};

// Lower-case hexadecimal digests of a file's content; empty when not computed or when it failed.
struct FileHashes {
    std::string sha256;
    std::string md5;
    std::string sha1;
};

// An application or executable: the opener in a DLP decision (only `fileName`, its code-signing
// identifier, decides), a process's executable in telemetry.
struct _FILEINFO {
    std::string fileName;
    std::string filePath;
    std::string productName;
    std::string fileExt;
    std::string productVersionNum;
    std::string companyName;
    std::uint32_t fileSizeInBytes = 0;
    std::uint32_t fileLen = 0;
    std::int64_t lastWriteTime = 0;  // 0 when unknown
    std::string bundleIdentifier;    // application-control key; kept in memory, never serialised
};

// What the file system says of one file.
struct ZephBasicFileInfo {
    std::string fileName;                       // last path component
    std::string filePath;                       // the path as given
    std::string fileExt;                        // with its dot (".docx"); empty when none
    std::string fileExtActualEvenAfterRenamed;  // the extension the content implies
    std::uint32_t sizeInBytes = 0;              // low 32 bits of the size
    std::int64_t dateCreated = 0;               // Unix seconds
    std::int64_t dateModified = 0;              // Unix seconds
    std::string folder;                         // parent folder, or the path itself for a folder
    FileHashes fileHashes;
};

// The properties a document carries in its own metadata, after a full set of basic facts read
// from the same metadata. The `...Arr` fields hold one text each.
struct ZephDocumentFileInfo : ZephBasicFileInfo {
    std::string title;
    std::string subject;
    std::string tagsArr;
    std::string categoriesArr;
    std::string comments;
    std::string authorsArr;
    std::string lastSavedBy;
    std::string revisionNumber;
    std::string versionNumber;
    std::string programName;
    std::string company;
    std::string manager;
    std::string mimeType;
    std::uint32_t pageCount = 0;
    std::uint32_t wordCount = 0;
    std::uint32_t charCount = 0;
};

// The full description of one file.
struct ZephFileInfo {
    std::int32_t fileType = FILE_TYPE_NA;                         // by extension
    std::int32_t fileTypeActualEvenAfterModified = FILE_TYPE_NA;  // by content
    ZephBasicFileInfo basicFileInfo;
    FileHashes fileHashes;
    _FILEINFO appFileInfo;                  // filled for executables
    ZephDocumentFileInfo documentFileInfo;  // filled for office documents
};

}  // namespace qorv
