#include "app/shell/data/support_sniff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>

#include "app/config/itsm_config.h"
#include "app/itsm/itsm_runtime.h"
#include "app/service/app_error.h"
#include "app/service/describe_error.h"

namespace {

using Result = SupportSniffResult;

constexpr int kMaxBoxes = 4096;
constexpr std::int64_t kBoxPeek = 16;

Result refused(SupportFileRefusal refusal, std::optional<SupportMime> mime = std::nullopt) {
    return Result{mime, refusal, std::nullopt, std::nullopt};
}

// Unsigned big- and little-endian reads; the caller has checked the bounds.
std::uint64_t be(const QByteArray& bytes, qsizetype at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint64_t le(const QByteArray& bytes, qsizetype at, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The 4 bytes at `at` as Latin-1 text; empty when the bytes do not hold them.
QByteArray ascii(const QByteArray& bytes, qsizetype at) {
    if (at < 0 || bytes.size() < at + 4) return {};
    return bytes.mid(at, 4);
}

bool beginsWith(const QByteArray& head, const char* magic, qsizetype count) {
    return head.size() >= count && std::memcmp(head.constData(), magic, static_cast<std::size_t>(count)) == 0;
}

Result dimensionTest(SupportMime mime, std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1) return refused(SupportFileRefusal::unreadable, mime);
    const std::int64_t maxSide = ItsmConfig::supportMaxSide();
    // Both sides are below 2^32, so the product fits.
    if (width > maxSide || height > maxSide || width * height > ItsmConfig::supportMaxPixels()) {
        return refused(SupportFileRefusal::dimensions, mime);
    }
    return Result{mime, std::nullopt, width, height};
}

Result png(const QByteArray& head) {
    if (head.size() >= 24 && be(head, 8, 4) == 13 && ascii(head, 12) == "IHDR") {
        return dimensionTest(SupportMime::png, static_cast<std::int64_t>(be(head, 16, 4)), static_cast<std::int64_t>(be(head, 20, 4)));
    }
    return refused(SupportFileRefusal::unreadable, SupportMime::png);
}

Result jpeg(const QByteArray& head) {
    const Result unreadable = refused(SupportFileRefusal::unreadable, SupportMime::jpeg);
    qsizetype offset = 2;
    while (offset + 4 <= head.size()) {
        if (static_cast<unsigned char>(head[offset]) != 0xFF) return unreadable;
        const unsigned m = static_cast<unsigned char>(head[offset + 1]);
        if (m == 0xFF) {
            offset += 1;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            offset += 2;
            continue;
        }
        const auto length = static_cast<qsizetype>(be(head, offset + 2, 2));
        if (length < 2) return unreadable;
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (offset + 9 > head.size()) return unreadable;
            return dimensionTest(SupportMime::jpeg, static_cast<std::int64_t>(be(head, offset + 7, 2)),
                                 static_cast<std::int64_t>(be(head, offset + 5, 2)));
        }
        if (m == 0xD9 || m == 0xDA) return unreadable;
        offset += length + 2;
    }
    return unreadable;
}

Result webp(const QByteArray& head) {
    const QByteArray code = ascii(head, 12);
    if (code == "VP8X" && head.size() >= 30) {
        return dimensionTest(SupportMime::webp, 1 + static_cast<std::int64_t>(le(head, 24, 3)),
                             1 + static_cast<std::int64_t>(le(head, 27, 3)));
    }
    if (code == "VP8L" && head.size() >= 25 && static_cast<unsigned char>(head[20]) == 0x2F) {
        const std::uint64_t v = le(head, 21, 4);
        return dimensionTest(SupportMime::webp, static_cast<std::int64_t>((v & 0x3FFF) + 1),
                             static_cast<std::int64_t>(((v >> 14) & 0x3FFF) + 1));
    }
    if (code == "VP8 " && head.size() >= 30 && static_cast<unsigned char>(head[23]) == 0x9D &&
        static_cast<unsigned char>(head[24]) == 0x01 && static_cast<unsigned char>(head[25]) == 0x2A) {
        return dimensionTest(SupportMime::webp, static_cast<std::int64_t>(le(head, 26, 2) & 0x3FFF),
                             static_cast<std::int64_t>(le(head, 28, 2) & 0x3FFF));
    }
    if (code == "VP8X" || code == "VP8L" || code == "VP8 ") return refused(SupportFileRefusal::unreadable, SupportMime::webp);
    return refused(SupportFileRefusal::type);
}

bool knownBrand(const QByteArray& brand) {
    static const char* const kBrands[] = {"isom", "iso2", "iso3", "iso4", "iso5", "iso6",
                                          "mp41", "mp42", "avc1", "dash", "M4V "};
    for (const char* known : kBrands) {
        if (brand == known) return true;
    }
    return false;
}

Result mp4(const QByteArray& head, std::int64_t length, const SupportSniff::Reader& reader) {
    const Result unreadable = refused(SupportFileRefusal::unreadable, SupportMime::mp4);
    const std::int64_t s = head.size() >= 4 ? static_cast<std::int64_t>(be(head, 0, 4)) : 0;
    if (s < 16 || s > head.size()) return refused(SupportFileRefusal::type);
    bool branded = knownBrand(ascii(head, 8));
    for (std::int64_t at = 16; !branded && at + 4 <= s; at += 4) branded = knownBrand(ascii(head, at));
    if (!branded) return refused(SupportFileRefusal::type);

    std::int64_t position = 0;
    for (int box = 0; box < kMaxBoxes && position <= length - 8; ++box) {
        QByteArray bytes;
        if (position + 8 <= head.size()) {
            bytes = head.mid(position, kBoxPeek);
        } else {
            bytes = reader(position, std::min(kBoxPeek, length - position));
        }
        if (bytes.size() < 8) return unreadable;
        if (ascii(bytes, 4) == "moov") return Result{SupportMime::mp4, std::nullopt, std::nullopt, std::nullopt};
        std::uint64_t size = be(bytes, 0, 4);
        if (size == 1) {
            if (bytes.size() < 16) return unreadable;
            size = be(bytes, 8, 8);
        } else if (size == 0) {
            size = static_cast<std::uint64_t>(length - position);
        }
        if (size < 8) return unreadable;
        // Past 2^63 no position can be represented: the header is not one this file can have.
        if (size > static_cast<std::uint64_t>(INT64_MAX - position)) return unreadable;
        position += static_cast<std::int64_t>(size);
    }
    return unreadable;
}

struct Vint {
    std::uint64_t value;
    int length;
};

std::optional<Vint> vint(const QByteArray& head, qsizetype p, bool keepMarker = false) {
    if (p < 0 || p >= head.size()) return std::nullopt;
    const unsigned b = static_cast<unsigned char>(head[p]);
    if (b == 0) return std::nullopt;
    int n = 1;
    while ((b & (0x80u >> (n - 1))) == 0) ++n;
    if (p + n > head.size()) return std::nullopt;
    std::uint64_t value = keepMarker ? b : (b & ((0x80u >> (n - 1)) - 1));
    for (int i = 1; i < n; ++i) value = (value << 8) | static_cast<unsigned char>(head[p + i]);
    return Vint{value, n};
}

Result webm(const QByteArray& head) {
    const auto header = vint(head, 4);
    if (!header) return refused(SupportFileRefusal::type);
    const std::uint64_t headerStart = 4 + static_cast<std::uint64_t>(header->length);
    // Checked: a data size near 2^64 must not wrap the end.
    if (header->value > static_cast<std::uint64_t>(head.size())) return refused(SupportFileRefusal::type);
    const std::uint64_t end = headerStart + header->value;
    if (static_cast<std::uint64_t>(head.size()) < end) return refused(SupportFileRefusal::type);

    std::optional<QByteArray> docType;
    std::uint64_t position = headerStart;
    while (position < end) {
        const auto id = vint(head, static_cast<qsizetype>(position), true);
        if (!id) break;
        const auto size = vint(head, static_cast<qsizetype>(position) + id->length);
        if (!size) break;
        position += static_cast<std::uint64_t>(id->length + size->length);
        if (size->value > end || position > end - size->value) break;
        if (id->value == 0x4282) {
            QByteArray text = head.mid(static_cast<qsizetype>(position), static_cast<qsizetype>(size->value));
            text.replace('\0', QByteArray());
            docType = text;
        }
        position += size->value;
    }
    if (docType == QByteArray("webm")) {
        const qsizetype at = static_cast<qsizetype>(end);
        if (head.size() >= at + 4 && be(head, at, 4) == 0x18538067) {
            return Result{SupportMime::webm, std::nullopt, std::nullopt, std::nullopt};
        }
        return refused(SupportFileRefusal::unreadable, SupportMime::webm);
    }
    return refused(SupportFileRefusal::type);
}

Result detect(const QByteArray& head, std::int64_t length, const SupportSniff::Reader& reader) {
    if (beginsWith(head, "\x89PNG\r\n\x1a\n", 8)) return png(head);
    if (beginsWith(head, "\xFF\xD8\xFF", 3)) return jpeg(head);
    if (ascii(head, 0) == "RIFF" && ascii(head, 8) == "WEBP") return webp(head);
    if (ascii(head, 4) == "ftyp") return mp4(head, length, reader);
    if (beginsWith(head, "\x1A\x45\xDF\xA3", 4)) return webm(head);
    return refused(SupportFileRefusal::type);
}

const QString kNotReadLine = QStringLiteral("SupportFiles: a file was not read for its type check: ");

// Positioned reads of one descriptor, retried on interruption; an error is a file-system error.
QByteArray readAt(int fd, std::int64_t position, std::int64_t count) {
    QByteArray bytes(static_cast<qsizetype>(std::max<std::int64_t>(count, 0)), '\0');
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, static_cast<std::size_t>(bytes.size() - got), position + got);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            throw AppError::fileSystem(QStringLiteral("read failed"), QString(), OsError{code, QString::fromLocal8Bit(std::strerror(code))});
        }
        if (n == 0) break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

}  // namespace

QString SupportSniffResult::words(const QString& name) const {
    if (!refusal) return {};
    switch (*refusal) {
        case SupportFileRefusal::type:
            return name + QStringLiteral(": only PNG, JPEG or WebP pictures and MP4 or WebM videos can be attached.");
        case SupportFileRefusal::empty: return name + QStringLiteral(" is empty.");
        case SupportFileRefusal::tooLarge:
            return mime && mime->isVideo() ? name + QStringLiteral(" is over 50 MB, the limit for a video.")
                                           : name + QStringLiteral(" is over 10 MB, the limit for a picture.");
        case SupportFileRefusal::dimensions: return name + QStringLiteral(" is too large in pixels (at most 8,192 a side).");
        case SupportFileRefusal::unreadable: return name + QStringLiteral(" can't be read as a picture or video.");
    }
    return {};
}

SupportSniffResult SupportSniff::check(const QByteArray& head, std::int64_t length, const Reader& reader) {
    if (length < 1 || head.isEmpty()) return refused(SupportFileRefusal::empty);
    Result result = detect(head, length, reader);
    if (result.refusal) return result;
    if (result.mime && length > result.mime->maxBytes()) return refused(SupportFileRefusal::tooLarge, result.mime);
    return result;
}

std::optional<SupportSniffResult> SupportSniff::checkDescriptor(int fd) {
    try {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            const int code = errno;
            throw AppError::fileSystem(QStringLiteral("stat failed"), QString(), OsError{code, QString::fromLocal8Bit(std::strerror(code))});
        }
        const std::int64_t length = info.st_size;
        const QByteArray head = readAt(fd, 0, std::min<std::int64_t>(length, ItsmConfig::supportHeadBytes()));
        return check(head, length, [fd](std::int64_t position, std::int64_t count) { return readAt(fd, position, count); });
    } catch (const AppError& error) {
        if (error.kind() != AppErrorKind::FileSystem) throw;
        itsmLog(kNotReadLine + describeError(error));
        return std::nullopt;
    }
}

std::optional<SupportSniffResult> SupportSniff::checkFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        itsmLog(kNotReadLine + describeError(AppError::fileSystem(QStringLiteral("open failed"), path,
                                                                  OsError{code, QString::fromLocal8Bit(std::strerror(code))})));
        return std::nullopt;
    }
    std::optional<SupportSniffResult> result;
    try {
        result = checkDescriptor(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return result;
}
