#include "dlp/extract/ZipPackage.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace qorv::extract {
namespace {

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

ZipPackage::ZipPackage(std::string_view bytes, ExtractionSession& session) : bytes_(bytes), session_(session) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error("cannot read package: " + text);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error("cannot open package: " + text);
    }
    zip_error_fini(&error);
    archive_.reset(archive);
}

bool ZipPackage::has(const std::string& name) const { return zip_name_locate(archive_.get(), name.c_str(), 0) >= 0; }

std::vector<std::string> ZipPackage::names() const {
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* name = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(index), 0);
        if (name == nullptr) throw std::runtime_error("unreadable part name: " + std::string(zip_strerror(archive_.get())));
        names.emplace_back(name);
    }
    return names;
}

std::optional<std::string> ZipPackage::read(const std::string& name) {
    const zip_int64_t index = zip_name_locate(archive_.get(), name.c_str(), 0);
    if (index < 0) return std::nullopt;
    session_.checkTime();
    session_.countEntry();
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &status) != 0)
        throw std::runtime_error("cannot read part " + name + ": " + zip_strerror(archive_.get()));
    if ((status.valid & ZIP_STAT_ENCRYPTION_METHOD) && status.encryption_method != ZIP_EM_NONE)
        throw std::runtime_error("encrypted part: " + name);
    // The compressed size bounds what libzip reads for this part; the ratio is taken against it,
    // never above the whole package.
    std::uint64_t compressed = (status.valid & ZIP_STAT_COMP_SIZE) ? status.comp_size : bytes_.size();
    compressed = std::min<std::uint64_t>(compressed, bytes_.size());

    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file) throw std::runtime_error("cannot open part " + name + ": " + zip_strerror(archive_.get()));
    InflateMeter meter(session_, compressed);
    // The declared size (within the entry limit) reserves the buffer once, so a truthful part is
    // inflated in place and its end found by a read into a small spare buffer, never by growing
    // (and copying) the whole part. A part longer than declared grows as it goes. What counts
    // against the limits is what inflates.
    constexpr std::size_t kChunk = 256 * 1024;
    const std::uint64_t declared = (status.valid & ZIP_STAT_SIZE) ? status.size : 0;
    std::string data;
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, session_.limits().entryBytes)));
    std::array<char, 64 * 1024> beyondReserved;
    for (;;) {
        const std::size_t used = data.size();
        const std::size_t room = std::min(kChunk, data.capacity() - used);
        zip_int64_t got = 0;
        if (room > 0) {
            data.resize(used + room);
            got = zip_fread(file.get(), data.data() + used, room);
            data.resize(used + static_cast<std::size_t>(std::max<zip_int64_t>(got, 0)));
        } else {
            got = zip_fread(file.get(), beyondReserved.data(), beyondReserved.size());
            if (got > 0) data.append(beyondReserved.data(), static_cast<std::size_t>(got));
        }
        if (got < 0) throw std::runtime_error("cannot read part " + name + ": " + zip_file_strerror(file.get()));
        if (got == 0) break;
        meter.add(static_cast<std::uint64_t>(got));
    }
    return data;
}

}  // namespace qorv::extract
