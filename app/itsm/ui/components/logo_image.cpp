#include "app/itsm/ui/components/logo_image.h"

#include <png.h>

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// A decode at most this many times the drawn side on its longer edge: a very long logo is read
// small and its centre square scaled up, never read at a size that follows its length.
constexpr int kLongEdgeFactor = 4;
// Logos in use at once: the organisation's, and one more while a new one replaces it.
constexpr std::size_t kKept = 4;
// An interlaced PNG cannot be read a row at a time: only this small is it read whole.
constexpr qint64 kInterlacedMaxPixels = 1024LL * 1024LL;

struct Decoded {
    QByteArray bytes;
    int side = 0;
    QImage image;
};

std::deque<Decoded>& kept() {
    static std::deque<Decoded> decoded;
    return decoded;
}

struct PngSource {
    const QByteArray* bytes;
    std::size_t at = 0;
};

void readPngBytes(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->at + count > static_cast<std::size_t>(source->bytes->size())) png_error(png, "truncated");
    std::memcpy(out, source->bytes->constData() + source->at, count);
    source->at += count;
}

void pngFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarned(png_structp, png_const_charp) {}

enum class PngRead { done, failed, interlaced };

// Reads a non-interlaced PNG a row at a time, averaging boxes of source pixels into `target`
// (premultiplied, so transparent edges do not darken): memory is one source row and one row of
// sums, whatever the image's size.
PngRead readPngScaled(const QByteArray& bytes, QSize target, QImage& out) {
    // Everything with a destructor lives before the jump point.
    PngSource source{&bytes};
    std::vector<png_byte> row;
    std::vector<std::uint64_t> sums;
    std::vector<std::uint32_t> counts;
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return PngRead::failed;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngWarned);
    if (png == nullptr) return PngRead::failed;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return PngRead::failed;
    }
    png_set_read_fn(png, &source, readPngBytes);
    png_read_info(png, info);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return PngRead::interlaced;
    }
    // Every layout becomes 8-bit RGBA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(width) * 4) png_error(png, "unexpected layout");
    const int tw = target.width();
    const int th = target.height();
    row.resize(std::size_t(width) * 4);
    sums.assign(std::size_t(tw) * 4, 0);
    counts.assign(std::size_t(tw), 0);
    int outRow = 0;
    const auto flush = [&] {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(outRow));
        for (int x = 0; x < tw; ++x) {
            const std::uint64_t n = std::max<std::uint32_t>(1, counts[std::size_t(x)]);
            const std::uint64_t* sum = &sums[std::size_t(x) * 4];
            line[x] = qRgba(int(sum[0] / n), int(sum[1] / n), int(sum[2] / n), int(sum[3] / n));
        }
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
    };
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        const int ty = int(std::uint64_t(y) * th / height);
        if (ty != outRow) {
            flush();
            outRow = ty;
        }
        for (png_uint_32 x = 0; x < width; ++x) {
            const png_byte* px = &row[std::size_t(x) * 4];
            const std::size_t tx = std::size_t(std::uint64_t(x) * tw / width);
            std::uint64_t* sum = &sums[tx * 4];
            const unsigned alpha = px[3];
            sum[0] += px[0] * alpha / 255;
            sum[1] += px[1] * alpha / 255;
            sum[2] += px[2] * alpha / 255;
            sum[3] += alpha;
            ++counts[tx];
        }
    }
    flush();
    png_destroy_read_struct(&png, &info, nullptr);
    out = image;
    return PngRead::done;
}

QImage decode(const QByteArray& bytes, int side) {
    QByteArray data = bytes;  // shared, not copied
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg") return {};
    const QSize full = reader.size();  // from the header, nothing decoded yet
    if (!full.isValid() || full.isEmpty() || qint64(full.width()) * full.height() > LogoImage::kMaxPixels) return {};

    // Cover: the shorter edge becomes `side`; capped on the longer edge, and never above the
    // image's own size.
    const double shorter = std::min(full.width(), full.height());
    const double longer = std::max(full.width(), full.height());
    double scale = std::min(1.0, side / shorter);
    scale = std::min(scale, double(kLongEdgeFactor) * side / longer);
    const QSize read(std::max(1, int(std::lround(full.width() * scale))), std::max(1, int(std::lround(full.height() * scale))));
    QImage image;
    if (format == "png") {
        const PngRead outcome = readPngScaled(bytes, read, image);
        if (outcome == PngRead::failed) return {};
        if (outcome == PngRead::interlaced) {
            if (qint64(full.width()) * full.height() > kInterlacedMaxPixels) return {};
            reader.setScaledSize(read);
            image = reader.read();
        }
    } else {
        // JPEG scales while it decodes.
        reader.setScaledSize(read);
        image = reader.read();
    }
    if (image.isNull()) return {};
    const int edge = std::min(image.width(), image.height());
    image = image.copy((image.width() - edge) / 2, (image.height() - edge) / 2, edge, edge);
    if (edge != side) image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

QImage LogoImage::coverSquare(const QByteArray& bytes, int side) {
    if (bytes.isEmpty() || side <= 0) return {};
    std::deque<Decoded>& decoded = kept();
    for (const Decoded& entry : decoded) {
        if (entry.side == side && entry.bytes == bytes) return entry.image;
    }
    Decoded entry{bytes, side, decode(bytes, side)};
    decoded.push_front(entry);
    if (decoded.size() > kKept) decoded.pop_back();
    return entry.image;
}
