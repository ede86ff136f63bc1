// Broken compound files: each ends in an error or a warning, within the limits, never a hang.
// The truncated and byte-flipped copies replay a small corpus of every format through the
// extractor, in place of a fuzzer.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "Biff5Builder.h"
#include "BiffBuilder.h"
#include "CfbBuilder.h"
#include "ExtractionFiles.h"
#include "PptBuilder.h"
#include "Word6Builder.h"
#include "WordBuilder.h"

namespace {

using namespace zeph::testing;

// Builds a small Word document as a compound file, damages one field of the container and checks
// what the extractor makes of it. Each row of the case table edits the image in place through
// offsets the builder reports, and states whether the text must survive and what the error text
// must hold. The later tests build a corpus of old office formats in memory and replay it cut
// short or with random bytes changed. There no particular text is expected, only that a success
// carries text and a failure carries an error.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;

// A Word document whose WordDocument stream (index 0, entry 1) is a regular stream of three
// sectors and whose table (index 1, entry 2) is in the mini stream.
CfbImage wordImage(int version = 3) {
    CfbBuilder file(version);
    // The searched word comes after 1,200 filler characters, so finding " words" shows that the
    // stream was read to its end and not just its first sector.
    WordBuilder().piece8(std::string(1200, 'a') + " words\r").addTo(file);
    return file.build();
}

// With `ok` true, `message` is looked for among the warnings that come with the text; with `ok`
// false it is part of the error. An empty message matches any error text, so such a row checks
// only `ok` and the surviving words.
struct BrokenCase {
    const char* name;
    std::function<void(CfbImage&)> breakIt;
    bool ok;
    const char* message;  // in the error text: the error, or the warning next to the text
};

class BrokenCompoundFile : public ::testing::TestWithParam<BrokenCase> {};

// The image is built anew for each case because `breakIt` changes its bytes in place. The message
// is searched for, not compared whole, so other warnings may stand beside it.
TEST_P(BrokenCompoundFile, EndsInAnErrorOrAWarning) {
    CfbImage image = wordImage();
    GetParam().breakIt(image);
    ExtractionFiles files;
    const auto result = ExtractionFiles::extract(files.write("broken.doc", image.bytes));
    EXPECT_EQ(result.ok, GetParam().ok) << result.error;
    EXPECT_NE(result.error.find(GetParam().message), std::string::npos) << result.error;
    if (result.ok) {
        EXPECT_NE(result.text.find(" words"), std::string::npos);
    }
}

// Damage to the chain of the document stream or the table costs the whole text, while a bad
// sibling link in the directory gives only a warning, since the entries already reached are still
// read. A bad child link in the root leaves no entry to reach, so there the text is lost too. The
// bare offsets 44 and 48 are header fields: the number of FAT sectors and the first directory
// sector.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenCompoundFile,
    ::testing::Values(
        BrokenCase{"LoopingFatChain",
                   [](CfbImage& image) { image.setU32(image.fatEntryOffset(image.startSectors[0] + 2), image.startSectors[0]); },
                   false, "chain loops"},
        BrokenCase{"ChainPastTheFile",
                   [](CfbImage& image) { image.setU32(image.fatEntryOffset(image.startSectors[0]), 0x00FFFFF0); }, false,
                   "is past the file"},
        BrokenCase{"FreeSectorInAChain",
                   [](CfbImage& image) { image.setU32(image.fatEntryOffset(image.startSectors[0]), 0xFFFFFFFF); }, false,
                   "is past the file"},
        BrokenCase{"DirectoryCycle",
                   [](CfbImage& image) { image.setU32(image.directoryEntryOffset(2) + kCfbRightLink, 1); }, true,
                   "[WARNING] compound file: directory link 1 is out of range or loops"},
        BrokenCase{"ChildLinkOutOfRange",
                   [](CfbImage& image) { image.setU32(image.directoryEntryOffset(1) + kCfbLeftLink, 5000); }, true,
                   "directory link 5000 is out of range"},
        BrokenCase{"RootChildOutOfRange",
                   [](CfbImage& image) { image.setU32(image.directoryEntryOffset(0) + kCfbChildLink, 5000); }, false,
                   "No text content could be extracted from: "},
        BrokenCase{"SizeBeyondItsChain",
                   [](CfbImage& image) { image.setU32(image.directoryEntryOffset(1) + kCfbStreamSize, 100'000); }, true,
                   "size 100000 is beyond its chain; read 2560 bytes"},
        // Version 3 ignores the size's high 32 bits.
        BrokenCase{"HighSizeBitsOfVersion3",
                   [](CfbImage& image) { image.setU32(image.directoryEntryOffset(1) + kCfbStreamSize + 4, 1); }, true, ""},
        BrokenCase{"MiniChainLoops",
                   [](CfbImage& image) {
                       // The mini FAT sits just before the directory; the table's one mini sector
                       // points at itself while its size asks for two.
                       const std::uint32_t miniFat = image.firstDirectorySector - 1;
                       // Sector n starts at (n + 1) * sectorSize because the header takes the
                       // first sector's place: with 512-byte sectors, sector 6 starts at byte
                       // 3584. Each mini FAT entry takes four bytes.
                       image.setU32((miniFat + 1) * image.sectorSize + 4 * image.startSectors[1], image.startSectors[1]);
                       // Mini sectors hold 64 bytes, so 100 bytes need two of them. That makes the
                       // reader follow the link, which leads back to the same mini sector.
                       image.setU32(image.directoryEntryOffset(2) + kCfbStreamSize, 100);
                   },
                   false, "mini chain loops"},
        BrokenCase{"DirectoryChainPastTheFile",
                   [](CfbImage& image) { image.setU32(48, 0x7FFFFFFF); }, false, "no root directory entry"},
        BrokenCase{"FatCountBeyondTheFile", [](CfbImage& image) { image.setU32(44, 0x7FFFFFFF); }, false,
                   "bad FAT sector count"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrokenCompoundFile, StreamOf4GiBIsSkippedWithAWarning) {
    CfbImage image = wordImage(4);
    // The value is 2^32, whose low 32 bits are zero, so it needs version 4, where the high half
    // counts. The stream is the document body, and without it no text is left to give.
    image.setU64(image.directoryEntryOffset(1) + kCfbStreamSize, 0x100000000ull);
    ExtractionFiles files;
    const std::string place = files.write("huge.doc", image.bytes);
    const auto result = ExtractionFiles::extract(place);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "No text content could be extracted from: " + place);
}

// A small corpus of every format, cut at many lengths and flipped at random bytes.
std::vector<std::pair<std::string, std::string>> corpus() {
    BiffStream stream;
    stream.bof(0x0005);
    // BOUNDSHEET holds the stream position of the sheet's first record, which is not known yet.
    // `placeSheet` therefore has to come right before that sheet's BOF.
    const auto sheet = stream.boundSheet("S");
    // Two strings: "one" is plain, and "two" has flags 0x0C, which announce formatting runs and
    // extra data. Its header gives one run and four extra bytes, and both follow the characters:
    // `le32(0)` is the run, "ext!" the extra data.
    stream.record(0x00FC, le32(2) + le32(2) + biffString8("one") + le16(3) + std::string(1, '\x0C') + le16(1) + le32(4) +
                              "two" + le32(0) + "ext!");
    stream.eof();
    stream.placeSheet(sheet);
    // The first cell names shared string 1, "two", so reading it depends on the runs and extra
    // data being stepped over properly.
    stream.bof(0x0010).record(0x00FD, biffCell(0, 0) + le32(1)).record(0x0203, biffCell(0, 1) + leDouble(3.5)).eof();
    return {
        {"doc", WordBuilder().piece8("eight \x13 X \x14r\x15\r").piece16(u"sixteen\x07\r").bytes()},
        {"doc4", WordBuilder().piece16(u"version four\r").bytes(4)},
        {"xls", CfbBuilder().add("Workbook", stream.bytes()).bytes()},
        {"ppt", pptFile({{u"t", "b\xE9", u"n"}})},
        {"xls5", xls5File({{{{std::string("cell"), 2.5}}, {{0, 0, std::string(2100, 'n')}}}, {{{std::string("two")}}, {}}}, 1251)},
        {"doc6", Word6Builder().piece("run \x13 X \x14r\x15\r").piece("second\r").bytes()},
        {"doc6-pieces", Word6Builder().complex(true).piece("one\r").piece("two \x93q\x94\r").bytes()},
        {"ppt95", ppt95File({{u"t", "b\x80", u"n"}})},
        // Files without a compound file, over 512 bytes so the flips below have room.
        {"xls2", oldWorksheet(2, BiffSheet(40, {std::string("cell"), 1.5}), {{0, 0, "note"}}, "formula")},
        {"xls4", oldWorksheet(4, BiffSheet(30, {std::string("cell"), 1.5}), {{0, 0, "note"}}, "formula")},
        {"doc2", Word6Builder().piece(std::string(300, 'w') + " \x13 X \x14r\x15\r").piece(std::string(200, 'v') + "\r").word2Bytes()},
    };
}

void expectHandled(const Extraction& result) {
    if (result.ok) {
        EXPECT_FALSE(result.text.empty());
    } else {
        EXPECT_FALSE(result.error.empty());
    }
}

TEST(BrokenCompoundFile, TruncationsAtManyLengths) {
    ExtractionFiles files;
    for (const auto& [name, bytes] : corpus()) {
        // The step is at least 1 and gives at most 97 cuts whatever the size: 9,700 bytes are cut
        // at 0, 101, 202 and so on. Length 0 covers the empty file, and the full length is left
        // out.
        for (std::size_t length = 0; length < bytes.size(); length += 1 + bytes.size() / 97) {
            SCOPED_TRACE(name + " cut at " + std::to_string(length));
            expectHandled(ExtractionFiles::extract(files.write("cut." + name, bytes.substr(0, length))));
        }
    }
}

TEST(BrokenCompoundFile, RandomByteFlips) {
    ExtractionFiles files;
    // The fixed seed makes each run change the same bytes, so a failing round can be repeated from
    // its trace.
    std::mt19937 random(29);
    for (const auto& [name, bytes] : corpus()) {
        for (int round = 0; round < 150; ++round) {
            std::string flipped = bytes;
            for (int flip = 0; flip < 1 + round % 8; ++flip) {
                // The corpus entries must be longer than 512 bytes: at exactly 512 the modulo
                // would divide by zero, and below that the subtraction would wrap. A file of 3,000
                // bytes gets positions 512 to 2,999.
                const std::size_t at = 512 + random() % (flipped.size() - 512);  // keep the header, break what follows
                flipped[at] = static_cast<char>(random());
            }
            // Rounds 0, 10, 20 and so on, 15 of the 150, also change one byte among the first 512,
            // so damaged headers are covered without most rounds ending there.
            if (round % 10 == 0) flipped[random() % 512] = static_cast<char>(random());
            SCOPED_TRACE(name + " round " + std::to_string(round));
            expectHandled(ExtractionFiles::extract(files.write("flip." + name, flipped)));
        }
    }
}

}  // namespace
