/*
 * Queues named entries and, when the bytes are asked for, has libzip write them into a memory
 * buffer that is read back as a string. Adding only stores an entry; compression and encryption
 * run when the archive is closed, so libzip's failures come out of the read-out, not the add. The
 * queue is left as it was, so another call builds a new archive from it.
 */
#include "ZipBuilder.h"

#include <zip.h>

#include <stdexcept>

namespace zeph::testing {

ZipBuilder& ZipBuilder::add(std::string name, std::string bytes, bool deflate) {
    entries_.push_back({std::move(name), std::move(bytes), deflate, {}});
    return *this;
}

ZipBuilder& ZipBuilder::addEncrypted(std::string name, std::string bytes, std::string password) {
    entries_.push_back({std::move(name), std::move(bytes), true, std::move(password)});
    return *this;
}

std::string ZipBuilder::bytes() const {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer == nullptr) throw std::runtime_error("zip_source_buffer_create failed");
    // `zip_close` gives up the archive's reference to the buffer; this extra one keeps the written
    // bytes readable afterwards.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        zip_source_free(buffer);
        throw std::runtime_error("zip_open_from_source failed");
    }
    for (const auto& entry : entries_) {
        // The last 0 leaves ownership with the entry: libzip reads these bytes in place, up to
        // `zip_close`.
        zip_source_t* data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(data);
            zip_discard(archive);
            zip_source_free(buffer);
            throw std::runtime_error("zip_file_add failed for " + entry.name);
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        if (!entry.password.empty() &&
            zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, entry.password.c_str()) != 0) {
            zip_discard(archive);
            zip_source_free(buffer);
            throw std::runtime_error("zip_file_set_encryption failed");
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(buffer);
        throw std::runtime_error("zip_close failed");
    }
    std::string out;
    zip_stat_t status;
    if (zip_source_open(buffer) == 0) {
        if (zip_source_stat(buffer, &status) == 0) {
            out.resize(status.size);
            const zip_int64_t got = zip_source_read(buffer, out.data(), out.size());
            out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        }
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    // libzip writes nothing for an archive without entries, so an empty builder throws here, as
    // does a failed open, stat or read.
    if (out.empty()) throw std::runtime_error("empty ZIP written");
    return out;
}

}  // namespace zeph::testing
