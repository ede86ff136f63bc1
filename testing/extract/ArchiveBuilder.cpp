/*
 * Builds an archive wholly in memory from a list of entries, using libarchive's writer. The format
 * and optional filter are set first, then the output buffer is opened, then each entry's header
 * and data are written, and closing completes the archive. The buffer is allocated once up front
 * and cut to the written size at the end. Failed libarchive calls that are checked surface as
 * std::runtime_error, and the unique_ptr deleters free the handles on those paths too.
 */
#include "ArchiveBuilder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>

namespace zeph::testing {
namespace {

struct WriterCloser {
    void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryCloser {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

}  // namespace

std::string buildArchive(const std::string& format, const std::string& filter, const std::vector<ArchiveEntry>& entries) {
    std::unique_ptr<archive, WriterCloser> writer(archive_write_new());
    if (archive_write_set_format_by_name(writer.get(), format.c_str()) != ARCHIVE_OK)
        throw std::runtime_error("archive format " + format);
    if (!filter.empty() && archive_write_add_filter_by_name(writer.get(), filter.c_str()) != ARCHIVE_OK)
        throw std::runtime_error("archive filter " + filter);
    // libarchive writes straight into this string and cannot grow it, so the room is estimated
    // generously: 1 MiB, plus twice the data and 4096 bytes per entry. A single 10000-byte file
    // gets 1048576 + 20000 + 4096 = 1072672 bytes. The string must not be resized until the writer
    // is closed.
    std::size_t capacity = 1024 * 1024;
    for (const auto& entry : entries) capacity += entry.bytes.size() * 2 + 4096;
    std::string out(capacity, '\0');
    std::size_t used = 0;
    // A last block size of 1 keeps libarchive from padding the end of the output.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    if (archive_write_open_memory(writer.get(), out.data(), out.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer.get()));
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, EntryCloser> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        archive_entry_set_perm(entry.get(), 0644);
        // A constant time keeps the entry's metadata the same from run to run.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (item.kind) {
            case ArchiveEntry::Kind::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // The size must be known before the header is written, since formats such as tar
                // store it ahead of the data.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.bytes.size()));
                break;
            case ArchiveEntry::Kind::Symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), item.bytes.c_str());
                break;
            case ArchiveEntry::Kind::CharacterDevice:
                archive_entry_set_filetype(entry.get(), AE_IFCHR);
                archive_entry_set_rdev(entry.get(), makedev(1, 3));
                break;
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(writer.get()));
        if (item.kind == ArchiveEntry::Kind::File && !item.bytes.empty() &&
            archive_write_data(writer.get(), item.bytes.data(), item.bytes.size()) < 0)
            throw std::runtime_error(archive_error_string(writer.get()));
    }
    // Closing flushes the filter and writes the archive's end, so `used` is final only after this
    // call and the resize has to follow it.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer.get()));
    out.resize(used);
    return out;
}

}  // namespace zeph::testing
