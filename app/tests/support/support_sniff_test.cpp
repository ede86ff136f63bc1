// The type check of attached files, on headers built here: each format's happy path, its refusals,
// hostile sizes, real (sparse) files read through `checkFile`, and random headers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <random>

#include "app/shell/data/support_sniff.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

QByteArray be32(std::uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (24 - 8 * i));
    return b;
}
QByteArray be16(std::uint16_t v) { return QByteArray(1, static_cast<char>(v >> 8)) + QByteArray(1, static_cast<char>(v)); }
QByteArray le16(std::uint16_t v) { return QByteArray(1, static_cast<char>(v)) + QByteArray(1, static_cast<char>(v >> 8)); }
QByteArray le24(std::uint32_t v) {
    QByteArray b(3, '\0');
    for (int i = 0; i < 3; ++i) b[i] = static_cast<char>(v >> (8 * i));
    return b;
}
QByteArray le32(std::uint32_t v) { return le24(v) + QByteArray(1, static_cast<char>(v >> 24)); }
QByteArray be64(std::uint64_t v) { return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v)); }

QByteArray png(std::uint32_t w, std::uint32_t h) {
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + QByteArray(40, '\0');
}

QByteArray segment(unsigned char marker, const QByteArray& data) {
    return QByteArray(1, '\xFF') + QByteArray(1, static_cast<char>(marker)) + be16(static_cast<std::uint16_t>(data.size() + 2)) + data;
}
QByteArray frame(std::uint16_t w, std::uint16_t h) { return QByteArray(1, 8) + be16(h) + be16(w) + QByteArray(1, 3); }
QByteArray jpeg(std::initializer_list<QByteArray> segments) {
    QByteArray bytes("\xFF\xD8", 2);
    for (const QByteArray& s : segments) bytes += s;
    return bytes + QByteArray(32, '\0');
}

QByteArray riff(const char* code, const QByteArray& chunk) {
    return QByteArray("RIFF") + le32(1000) + "WEBP" + code + le32(static_cast<std::uint32_t>(chunk.size())) + chunk;
}

QByteArray box(const char* type, const QByteArray& body) { return be32(static_cast<std::uint32_t>(body.size() + 8)) + type + body; }
QByteArray ftyp(const char* major, std::initializer_list<const char*> compatible = {}) {
    QByteArray body = QByteArray(major) + be32(0);
    for (const char* brand : compatible) body += brand;
    return box("ftyp", body);
}

QByteArray ebml(const QByteArray& docType) {
    const QByteArray element = QByteArray("\x42\x82", 2) + QByteArray(1, static_cast<char>(0x80 | docType.size())) + docType;
    return QByteArray("\x1A\x45\xDF\xA3", 4) + QByteArray(1, static_cast<char>(0x80 | element.size())) + element;
}
const QByteArray kSegment("\x18\x53\x80\x67\x01\x00\x00\x00", 8);

SupportSniff::Reader readerOver(const QByteArray& bytes) {
    return [bytes](std::int64_t position, std::int64_t count) { return bytes.mid(position, count); };
}

SupportSniffResult sniff(const QByteArray& bytes, std::optional<std::int64_t> length = std::nullopt) {
    return SupportSniff::check(bytes.left(262144), length.value_or(bytes.size()), readerOver(bytes));
}

SupportSniffResult ok(SupportMime mime, std::optional<std::int64_t> w = std::nullopt, std::optional<std::int64_t> h = std::nullopt) {
    return {mime, std::nullopt, w, h};
}
SupportSniffResult no(SupportFileRefusal refusal, std::optional<SupportMime> mime = std::nullopt) { return {mime, refusal, {}, {}}; }

TEST(SupportSniff, HeadersOfEveryFormat) {
    using R = SupportFileRefusal;
    using M = SupportMime;
    struct Row {
        const char* name;
        QByteArray bytes;
        SupportSniffResult expected;
    };
    const Row rows[] = {
        {"text", QByteArray("hello there, a plain text file"), no(R::type)},
        {"png", png(640, 480), ok(M::png, 640, 480)},
        {"png 9000 x 10", png(9000, 10), no(R::dimensions, M::png)},
        {"png 7000 x 7000", png(7000, 7000), no(R::dimensions, M::png)},
        {"png 8192 x 4882", png(8192, 4882), ok(M::png, 8192, 4882)},
        {"png width 0", png(0, 10), no(R::unreadable, M::png)},
        {"png cut after 20 bytes", png(10, 10).left(20), no(R::unreadable, M::png)},
        {"jpeg with APP1 first", jpeg({segment(0xE1, QByteArray(30, 'x')), segment(0xC0, frame(800, 600))}), ok(M::jpeg, 800, 600)},
        {"progressive jpeg", jpeg({segment(0xC2, frame(320, 200))}), ok(M::jpeg, 320, 200)},
        {"jpeg with DHT first", jpeg({segment(0xC4, QByteArray(20, 'h')), segment(0xC0, frame(10, 20))}), ok(M::jpeg, 10, 20)},
        {"jpeg scan before frame", jpeg({segment(0xDA, QByteArray(10, 's'))}), no(R::unreadable, M::jpeg)},
        {"jpeg with fill bytes", QByteArray("\xFF\xD8\xFF\xFF", 4) + segment(0xC0, frame(5, 6)) + QByteArray(8, '\0'), ok(M::jpeg, 5, 6)},
        {"webp VP8X", riff("VP8X", QByteArray(4, '\0') + le24(1919) + le24(1079)), ok(M::webp, 1920, 1080)},
        {"webp VP8L", riff("VP8L", QByteArray(1, '\x2F') + le32((99u << 14) | 199u)), ok(M::webp, 200, 100)},
        {"webp VP8L bad signature", riff("VP8L", QByteArray(1, '\x2E') + le32(0)), no(R::unreadable, M::webp)},
        {"webp VP8", riff("VP8 ", QByteArray(3, '\0') + QByteArray("\x9D\x01\x2A", 3) + le16(300) + le16(150)), ok(M::webp, 300, 150)},
        {"webp ALPH first", riff("ALPH", QByteArray(20, '\0')), no(R::type)},
        {"RIFF WAVE", QByteArray("RIFF") + le32(100) + "WAVEfmt " + QByteArray(40, '\0'), no(R::type)},
        {"mp4", ftyp("isom") + box("moov", QByteArray(8, '\0')), ok(M::mp4)},
        {"mp4 compatible brand", ftyp("zzzz", {"mp42"}) + box("moov", {}), ok(M::mp4)},
        {"quicktime only", ftyp("qt  ") + box("moov", {}), no(R::type)},
        {"mp4 ftyp larger than the head", be32(300000) + "ftypisom" + QByteArray(100, '\0'), no(R::type)},
        {"mp4 fragmented", ftyp("iso6") + box("moof", QByteArray(16, '\0')) + box("mdat", QByteArray(64, 'm')), no(R::unreadable, M::mp4)},
        {"mp4 box of size 1 and 2^64-8", ftyp("isom") + be32(1) + "mdat" + be64(~std::uint64_t(0) - 7) + QByteArray(32, '\0'),
         no(R::unreadable, M::mp4)},
        {"mp4 box of size 1 at 2^63-8", ftyp("isom") + be32(1) + "mdat" + be64((std::uint64_t(1) << 63) - 8) + QByteArray(32, '\0'),
         no(R::unreadable, M::mp4)},
        {"mp4 box of size 3", ftyp("isom") + be32(3) + "free" + QByteArray(32, '\0'), no(R::unreadable, M::mp4)},
        {"webm", ebml("webm") + kSegment, ok(M::webm)},
        {"webm doc type with NUL", ebml(QByteArray("webm\0", 5)) + kSegment, ok(M::webm)},
        {"matroska", ebml("matroska") + kSegment, no(R::type)},
        {"webm without segment", ebml("webm") + QByteArray(8, '\0'), no(R::unreadable, M::webm)},
        {"ebml with an 8-byte size of 2^56-1", QByteArray("\x1A\x45\xDF\xA3\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12), no(R::type)},
    };
    for (const Row& row : rows) {
        const SupportSniffResult got = sniff(row.bytes);
        EXPECT_EQ(got, row.expected) << row.name;
    }
}

TEST(SupportSniff, SizeLimitsAndWords) {
    EXPECT_EQ(sniff(QByteArray()), no(SupportFileRefusal::empty));
    EXPECT_EQ(sniff(png(10, 10), 0), no(SupportFileRefusal::empty));
    const auto video = sniff(ftyp("isom") + box("moov", {}), 52428801);
    EXPECT_EQ(video, no(SupportFileRefusal::tooLarge, SupportMime::mp4));
    EXPECT_EQ(video.words("clip.mp4"), "clip.mp4 is over 50 MB, the limit for a video.");
    const auto picture = sniff(png(10, 10), 10485761);
    EXPECT_EQ(picture.words("shot.png"), "shot.png is over 10 MB, the limit for a picture.");
    EXPECT_EQ(sniff(png(10, 10), 10485760), ok(SupportMime::png, 10, 10));
    EXPECT_EQ(sniff("plain text").words("notes.txt"),
              "notes.txt: only PNG, JPEG or WebP pictures and MP4 or WebM videos can be attached.");
    EXPECT_EQ(sniff({}).words("a.png"), "a.png is empty.");
    EXPECT_EQ(sniff(png(9000, 1)).words("a.png"), "a.png is too large in pixels (at most 8,192 a side).");
    EXPECT_EQ(sniff(png(0, 1)).words("a.png"), "a.png can't be read as a picture or video.");
    EXPECT_EQ(sniff(png(1, 1)).words("a.png"), "");
}

TEST(SupportSniff, AJpegFrameBeyondTheHeadIsUnreadable) {
    QByteArray bytes = jpeg({segment(0xE1, QByteArray(60000, 'x')), segment(0xE2, QByteArray(60000, 'y')),
                             segment(0xE3, QByteArray(60000, 'z')), segment(0xE4, QByteArray(60000, 'w')),
                             segment(0xE5, QByteArray(30000, 'v')), segment(0xC0, frame(10, 10))});
    ASSERT_GT(bytes.size(), 262144);
    EXPECT_EQ(sniff(bytes), no(SupportFileRefusal::unreadable, SupportMime::jpeg));
}

class SupportSniffFiles : public ::testing::Test {
protected:
    QString write(const char* name, const std::vector<std::pair<std::int64_t, QByteArray>>& pieces, std::int64_t length) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        for (const auto& [at, bytes] : pieces) EXPECT_EQ(::pwrite(fd, bytes.constData(), bytes.size(), at), bytes.size());
        EXPECT_EQ(::ftruncate(fd, length), 0);
        ::close(fd);
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(SupportSniffFiles, MoovBehindA30MegabyteMediaBoxIsFoundWithoutReadingTheMedia) {
    const QByteArray head = ftyp("mp42", {"isom"});
    const std::int64_t media = 30LL * 1024 * 1024;
    const QByteArray mdat = be32(static_cast<std::uint32_t>(media)) + "mdat";
    const std::int64_t moovAt = head.size() + media;
    const QByteArray moov = box("moov", QByteArray(100, '\0'));
    const QString path = write("clip.mp4", {{0, head + mdat}, {moovAt, moov}}, moovAt + moov.size());
    EXPECT_EQ(SupportSniff::checkFile(path), ok(SupportMime::mp4));
}

TEST_F(SupportSniffFiles, AFragmentedFileWithoutMoovIsUnreadable) {
    QByteArray bytes = ftyp("iso6");
    for (int i = 0; i < 50; ++i) bytes += box("moof", QByteArray(24, 'f')) + box("mdat", QByteArray(5000, 'm'));
    const QString path = write("frag.mp4", {{0, bytes}}, bytes.size());
    EXPECT_EQ(SupportSniff::checkFile(path), no(SupportFileRefusal::unreadable, SupportMime::mp4));
}

TEST_F(SupportSniffFiles, AMissingFileIsNoResult) {
    EXPECT_FALSE(SupportSniff::checkFile(dir.filePath("gone.png")));
    const QString path = write("a.png", {{0, png(3, 4)}}, 200);
    EXPECT_EQ(SupportSniff::checkFile(path), ok(SupportMime::png, 3, 4));
}

TEST(SupportSniff, RandomAndTruncatedHeadersEndWithoutFault) {
    const QByteArray seeds[] = {png(10, 10),
                                jpeg({segment(0xC0, frame(4, 4))}),
                                riff("VP8X", QByteArray(10, '\0')),
                                ftyp("isom") + box("free", QByteArray(8, '\0')) + box("moov", {}),
                                ebml("webm") + kSegment};
    std::mt19937 random(1234);
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes = seeds[round % std::size(seeds)];
        const int flips = static_cast<int>(random() % 8);
        for (int i = 0; i < flips && !bytes.isEmpty(); ++i) bytes[static_cast<qsizetype>(random() % bytes.size())] = static_cast<char>(random());
        bytes.truncate(static_cast<qsizetype>(random() % (bytes.size() + 1)));
        const std::int64_t length = bytes.size() + static_cast<std::int64_t>(random() % 3 == 0 ? random() % 100000 : 0);
        const SupportSniffResult got = SupportSniff::check(bytes, length, readerOver(bytes));
        EXPECT_TRUE(got.refusal || got.mime);
    }
}

}  // namespace
