#pragma once
// Fills the file description records from a file on disk: file-system facts, the three content
// digests, the type by extension and by content, office document properties (through exiftool),
// and for applications the bundle facts and the developer the code signature names. No state of
// its own; any thread may call it.

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dlp/FileDescription.h"

namespace qorv {

class MetaDataExtractor {
public:
    // The whole description. Content detection runs only with `detectActualType`. Does nothing
    // for a null `info`. Throws what the digests throw (an unreadable file) and what `exec`
    // throws (exiftool could not be started).
    void getAllFileInfo(const std::string& path, ZephFileInfo* info, bool detectActualType);
    // The same with the digests already taken from the opened file: the content is not read again.
    void getAllFileInfo(const std::string& path, ZephFileInfo* info, bool detectActualType, const FileHashes& digests);
    // The same without running the metadata tool: true when the file is a document whose
    // properties the caller has read later (the scanner hands it to MetadataToolPool).
    bool getAllFileInfoButDocumentProperties(const std::string& path, ZephFileInfo* info, bool detectActualType,
                                             const FileHashes& digests);

    // File-system facts: name, path, extension, size (low 32 bits), change and modification
    // times, folder. A path whose status cannot be read keeps size and dates 0. Other fields are
    // left as they are.
    void getFileInfo(const std::string& path, ZephBasicFileInfo* info);

    // Document properties through `exiftool -j <absolute path>`, run as the file's owner within a
    // memory limit; a missing, failing or stalled tool leaves them as they were, and so do a file
    // of root's and anything but a regular file (a warning says so; the tool is not run).
    void getFileInfo(const std::string& path, ZephDocumentFileInfo* info);

    // Application facts of the bundle holding `path` (cut after its first ".app"): executable
    // name, version, identifier and developer. `info` may be null. True when the developer was
    // found, else whether the bundle had a dictionary.
    bool getFileInfo(const std::string& path, _FILEINFO* info);

    // The developer named by the code signature at `path`; false with the reason in `error`.
    bool getDeveloperName(const std::string& path, std::string& developer, std::string& error);

    // Lower-case hex digest of the regular file at `path`. Throws std::runtime_error "Unable to
    // open file: <path>" (also for a pipe, device or folder), "Unable to read file: <path>", or
    // the text of the OpenSSL step that failed.
    static std::string calculate_hash_from_file(const std::string& path, const EVP_MD* algorithm);

    // SHA-256, SHA-1 and MD5 in one pass; all three empty on any failure.
    static void calculate_hashes_from_file(const std::string& path, std::string& sha256, std::string& sha1,
                                           std::string& md5);

    // The same of an opened regular file, from its start, reading at most `maxBytes`: all three
    // empty when it holds more or a read fails.
    static void calculate_hashes_from_descriptor(int descriptor, std::uint64_t maxBytes, std::string& sha256,
                                                 std::string& sha1, std::string& md5);
    // The same of bytes already read.
    static void calculate_hashes_from_bytes(std::string_view bytes, std::string& sha256, std::string& sha1,
                                            std::string& md5);

    // One digest each; an exception gives an empty text.
    static std::string calculate_md5(const std::string& path);
    static std::string calculate_sha1(const std::string& path);
    static std::string calculate_sha256(const std::string& path);

    // One digest each, throwing as calculate_hash_from_file does.
    static std::string md5_from_file(const std::string& path);
    static std::string sha1_from_file(const std::string& path);
    static std::string sha256_from_file(const std::string& path);

private:
    // The whole description, with the digests filled by `digest`; the document properties only
    // with `readDocumentProperties`. True when the file is a document.
    bool describe(const std::string& path, ZephFileInfo* info, bool detectActualType,
                  const std::function<void(FileHashes&)>& digest, bool readDocumentProperties = true);
};

}  // namespace qorv
