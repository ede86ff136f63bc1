#include "dlp/extract/ArchiveReader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "dlp/extract/LimitReached.h"

namespace qorv::extract {
namespace {

constexpr std::array<std::string_view, 11> kArchiveTypes{
    "application/zip",    "application/x-tar",         "application/gzip",  "application/x-gzip",
    "application/x-bzip2", "application/x-xz",         "application/x-7z-compressed", "application/x-rar",
    "application/vnd.rar", "application/x-cpio",       "application/x-rar-compressed"};

// The archive's bytes handed to libarchive in blocks, counting what it consumes so that an
// entry's inflate ratio is taken against the compressed bytes actually read for it.
class MemoryInput {
public:
    explicit MemoryInput(std::string_view bytes) : bytes_(bytes) {}

    static la_ssize_t read(archive*, void* self, const void** block) {
        auto& input = *static_cast<MemoryInput*>(self);
        const std::size_t length = std::min(kBlockBytes, input.bytes_.size() - input.position_);
        *block = input.bytes_.data() + input.position_;
        input.position_ += length;
        input.consumed_ += length;
        return static_cast<la_ssize_t>(length);
    }
    static la_int64_t skip(archive*, void* self, la_int64_t request) {
        auto& input = *static_cast<MemoryInput*>(self);
        const auto length = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<la_int64_t>(request, 0)),
                                                    input.bytes_.size() - input.position_);
        input.position_ += length;
        return static_cast<la_int64_t>(length);
    }
    static la_int64_t seek(archive*, void* self, la_int64_t offset, int whence) {
        auto& input = *static_cast<MemoryInput*>(self);
        la_int64_t base = 0;
        if (whence == SEEK_CUR) base = static_cast<la_int64_t>(input.position_);
        if (whence == SEEK_END) base = static_cast<la_int64_t>(input.bytes_.size());
        const la_int64_t target = base + offset;
        if (target < 0 || target > static_cast<la_int64_t>(input.bytes_.size())) return ARCHIVE_FATAL;
        input.position_ = static_cast<std::size_t>(target);
        return target;
    }

    std::uint64_t consumed() const { return consumed_; }

    static constexpr std::size_t kBlockBytes = 64 * 1024;

private:
    std::string_view bytes_;
    std::size_t position_ = 0;
    std::uint64_t consumed_ = 0;
};

struct ArchiveCloser {
    void operator()(archive* handle) const { archive_read_free(handle); }
};

std::string archiveError(archive* handle) {
    const char* text = archive_error_string(handle);
    return text ? text : "unreadable archive";
}

// "report.txt" for "report.txt.gz": the name of the one stream inside a bare compressed file.
std::string innerName(const std::string& name) {
    for (std::string_view suffix : {".gz", ".bz2", ".xz", ".tgz"}) {
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return name.substr(0, name.size() - suffix.size());
    }
    return name + " (data)";
}

std::string readEntryData(archive* handle, const MemoryInput& input, ExtractionSession& session) {
    InflateMeter meter(session, 0);
    const std::uint64_t consumedAtStart = input.consumed();
    std::string data;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const la_ssize_t got = archive_read_data(handle, buffer.data(), buffer.size());
        if (got < 0) throw std::runtime_error(archiveError(handle));
        if (got == 0) break;
        // Blocks are read ahead, so an entry's compressed bytes may have arrived with the one
        // before it: a block more is counted, which only lets the ratio err on the safe side.
        meter.setCompressed(input.consumed() - consumedAtStart + MemoryInput::kBlockBytes);
        meter.add(static_cast<std::uint64_t>(got));
        data.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return data;
}

// Whether moving past an entry's unread data makes the library decompress it: a compressed
// stream around the archive (a .tar.gz), or a format whose entries share solid blocks.
bool skippingInflates(archive* handle) {
    if (archive_filter_count(handle) > 1) return true;
    const int format = archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK;
    return format == ARCHIVE_FORMAT_7ZIP || format == ARCHIVE_FORMAT_RAR || format == ARCHIVE_FORMAT_RAR_V5;
}

}  // namespace

void readArchive(const DataSource& source, ExtractionSession& session) {
    std::unique_ptr<archive, ArchiveCloser> handle(archive_read_new());
    if (!handle) throw std::runtime_error("cannot allocate archive reader");
    archive_read_support_filter_all(handle.get());
    archive_read_support_format_all(handle.get());
    // libarchive tells a bare compressed stream from a compressed tar only when the raw format is on.
    const bool bare = source.bytes.size() >= 2 &&
                      ((source.bytes[0] == '\x1f' && source.bytes[1] == '\x8b') || source.bytes.rfind("BZh", 0) == 0 ||
                       source.bytes.rfind("\xFD" "7zXZ", 0) == 0);
    if (bare) archive_read_support_format_raw(handle.get());

    MemoryInput input(source.bytes);
    archive_read_set_callback_data(handle.get(), &input);
    archive_read_set_read_callback(handle.get(), &MemoryInput::read);
    archive_read_set_skip_callback(handle.get(), &MemoryInput::skip);
    archive_read_set_seek_callback(handle.get(), &MemoryInput::seek);
    if (archive_read_open1(handle.get()) != ARCHIVE_OK)
        throw std::runtime_error("cannot open archive: " + archiveError(handle.get()));

    bool first = true;
    for (;;) {
        session.checkTime();
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(handle.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) {
            if (first) throw std::runtime_error("cannot read archive: " + archiveError(handle.get()));
            session.warn(source.name + ": " + archiveError(handle.get()));
            if (status == ARCHIVE_FATAL) break;
            session.countEntry();
            continue;
        }
        first = false;
        session.countEntry();
        const char* path = archive_entry_pathname(entry);
        const bool raw = archive_format(handle.get()) == ARCHIVE_FORMAT_RAW;
        const std::string name = raw ? innerName(source.name) : std::string(path ? path : "(unnamed entry)");
        const auto fileType = archive_entry_filetype(entry);
        if (fileType == AE_IFDIR) continue;
        if (archive_entry_hardlink(entry) != nullptr || fileType == AE_IFLNK) {
            session.warn(name + ": link entry skipped");
            continue;
        }
        if (fileType != AE_IFREG && !raw) {
            session.warn(name + ": special file entry skipped");
            continue;
        }
        if (archive_entry_is_encrypted(entry)) {
            session.warn(name + ": encrypted entry skipped");
            continue;
        }
        DataSource nested;
        nested.name = name;
        try {
            nested.bytes = readEntryData(handle.get(), input, session);
        } catch (const FileLimitReached&) {
            throw;
        } catch (const EntryLimitReached& limit) {
            session.warn(name + ": " + limit.what());
            // Skipping the rest of an entry inside a compressed stream or a solid block means
            // inflating it all, inside the library, deaf to the time limit and a stop.
            if (skippingInflates(handle.get())) break;
            continue;
        } catch (const std::exception& failure) {
            session.warn(name + ": " + failure.what());
            if (archive_errno(handle.get()) != 0 && skippingInflates(handle.get())) break;
            continue;
        }
        session.parseNested(nested);
    }
}

void addArchiveReaders(ReaderRegistry& readers) {
    for (std::string_view type : kArchiveTypes) readers.addArchiveReader(type, readArchive);
}

}  // namespace qorv::extract
