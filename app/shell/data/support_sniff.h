#pragma once
// A file's real type, decided from its first bytes and never from its name: PNG, JPEG and WebP
// pictures (with their dimensions where the format puts them near the start) and MP4 and WebM
// videos. Empty files, other types, files over their kind's size limit, pictures too large in
// pixels and recognised files whose header does not read are refused.
//
// Only the head is read up front; an MP4 reads 16 bytes more per top-level box (at most 4096
// boxes) to find its "moov" behind the media. All arithmetic on sizes and positions is checked:
// a header that would pass 2^63 reads as unreadable.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/shell/data/support_wire.h"

enum class SupportFileRefusal { type, empty, tooLarge, dimensions, unreadable };

struct SupportSniffResult {
    std::optional<SupportMime> mime;               // none for the refusals type and empty
    std::optional<SupportFileRefusal> refusal;     // none when the file is acceptable
    std::optional<std::int64_t> width, height;     // pictures that pass only

    bool accepted() const { return !refusal.has_value(); }
    // The sentence shown for a refusal, starting with `name`; empty when there is none.
    QString words(const QString& name) const;

    friend bool operator==(const SupportSniffResult&, const SupportSniffResult&) = default;
};

namespace SupportSniff {

// Reads up to `count` bytes at `position` of the file; fewer at its end; throws on an I/O error.
using Reader = std::function<QByteArray(std::int64_t position, std::int64_t count)>;

// Pure: `head` is the file's first bytes (at most `support.head_bytes`), `length` its length.
SupportSniffResult check(const QByteArray& head, std::int64_t length, const Reader& reader);

// One open file (the descriptor is read with positioned reads and left open): its head, then
// `check`. Nothing when the file cannot be read; the reason is logged.
std::optional<SupportSniffResult> checkDescriptor(int fd);

// The file at `path`, opened for reading. Nothing when it cannot be
// opened or read; the reason is logged. Blocking: callers run it off the event loop.
std::optional<SupportSniffResult> checkFile(const QString& path);

}  // namespace SupportSniff
