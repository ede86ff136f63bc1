/*
 * Converts the file description records to JSON objects, one to_json overload for each type.
 * nlohmann::json finds these overloads by argument-dependent lookup, so they have to stay in the
 * namespace of the records. The overload for the full description only names its parts, and the
 * library calls the matching overload for each nested record. Fields are listed by hand, so a new
 * one is not written until it is added here.
 */
#include "dlp/FileDescriptionJson.h"

namespace qorv {

void to_json(nlohmann::json& out, const FileHashes& hashes) {
    // A braced list becomes an object only if each entry is a pair starting with a string;
    // otherwise the library builds an array.
    out = {{"sha256", hashes.sha256}, {"md5", hashes.md5}, {"sha1", hashes.sha1}};
}

void to_json(nlohmann::json& out, const _FILEINFO& app) {
    out = {{"fileName", app.fileName},
           {"filePath", app.filePath},
           {"productName", app.productName},
           {"fileExt", app.fileExt},
           {"productVersionNum", app.productVersionNum},
           {"companyName", app.companyName},
           {"fileSizeInBytes", app.fileSizeInBytes},
           {"fileLen", app.fileLen},
           {"lastWriteTime", app.lastWriteTime}};
}

void to_json(nlohmann::json& out, const ZephBasicFileInfo& basic) {
    out = {{"fileName", basic.fileName},
           {"filePath", basic.filePath},
           {"fileExt", basic.fileExt},
           {"fileExtActualEvenAfterRenamed", basic.fileExtActualEvenAfterRenamed},
           {"sizeInBytes", basic.sizeInBytes},
           {"dateCreated", basic.dateCreated},
           {"dateModified", basic.dateModified},
           {"folder", basic.folder},
           {"fileHashes", basic.fileHashes}};
}

// Without this overload a document record would convert to its base type and be written with the
// basic fields instead of its own.
void to_json(nlohmann::json& out, const ZephDocumentFileInfo& document) {
    out = {{"title", document.title},
           {"subject", document.subject},
           {"tagsArr", document.tagsArr},
           {"categoriesArr", document.categoriesArr},
           {"comments", document.comments},
           {"authorsArr", document.authorsArr},
           {"lastSavedBy", document.lastSavedBy},
           {"revisionNumber", document.revisionNumber},
           {"versionNumber", document.versionNumber},
           {"programName", document.programName},
           {"company", document.company},
           {"manager", document.manager},
           {"mimeType", document.mimeType},
           {"pageCount", document.pageCount},
           {"wordCount", document.wordCount},
           {"charCount", document.charCount}};
}

// The hashes beside `basicFileInfo` are a separate field from those inside it, and each set is
// written as it stands.
void to_json(nlohmann::json& out, const ZephFileInfo& file) {
    out = {{"fileType", file.fileType},
           {"fileTypeActualEvenAfterModified", file.fileTypeActualEvenAfterModified},
           {"basicFileInfo", file.basicFileInfo},
           {"fileHashes", file.fileHashes},
           {"appFileInfo", file.appFileInfo},
           {"documentFileInfo", file.documentFileInfo}};
}

}  // namespace qorv
