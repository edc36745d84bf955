// TIFF assembly: entries carried over from files of either byte order, real numbers as rationals,
// directory layout.

#include <gtest/gtest.h>

#include <cstring>

#include "dng/host.h"
#include "dng/info.h"
#include "dng/stream.h"
#include "dng/write_tiff.h"

using dng::tiffwrite::Directory;

namespace {

// Writes one directory holding `dir` as IFD 0 of a file and parses it back with our reader.
dng::Info roundTrip(const Directory& dir) {
    // The header comes first so the directory is placed after it. Whatever write returns is
    // recorded by patchFirstIfd as the first directory.
    std::vector<uint8_t> file;
    dng::tiffwrite::writeHeader(file);
    dng::tiffwrite::patchFirstIfd(file, dir.write(file));
    dng::Host host;
    dng::Info info;
    dng::MemoryStream stream(file);
    info.Parse(host, stream);
    return info;
}

}  // namespace

// Each case gives a type, a count, its bytes in big-endian order and the first and last value
// expected back.
TEST(TiffWrite, StoredEntriesOfEitherByteOrderKeepTheirValues) {
    struct Case { uint16_t type; uint32_t count; std::vector<uint8_t> bigEndian; double first, last; };
    const Case cases[] = {
        {dng::kTypeShort, 2, {0x01, 0x02, 0xAB, 0xCD}, 0x0102, 0xABCD},
        {dng::kTypeLong, 1, {0x00, 0x01, 0x02, 0x03}, 0x010203, 0x010203},
        {dng::kTypeSRational, 1, {0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x04}, -0.5, -0.5},
        {dng::kTypeDouble, 1, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, 1.5, 1.5},
        {dng::kTypeAscii, 4, {'a', 'b', 'c', 0}, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case is stored once in each byte order, and both must read back with the same
        // values.
        for (bool big : {true, false}) {
            dng::TiffEntry e;
            e.tag = 50000;
            e.type = c.type;
            e.count = c.count;
            e.bigEndian = big;
            e.data = c.bigEndian;
            if (!big) {  // the same values stored little-endian
                // unit is the size of one number to swap: 2 for SHORT, 8 for DOUBLE, 1 for ASCII
                // (no change) and 4 otherwise. An SRATIONAL is therefore reversed as two 4-byte
                // halves, bytes [0,4) and [4,8), one for the numerator and one for the
                // denominator.
                const uint32_t unit = c.type == dng::kTypeShort ? 2 : c.type == dng::kTypeDouble ? 8 : c.type == dng::kTypeAscii ? 1 : 4;
                for (size_t i = 0; i + unit <= e.data.size(); i += unit)
                    std::reverse(e.data.begin() + long(i), e.data.begin() + long(i + unit));
            }
            Directory dir;
            ASSERT_TRUE(dir.setStored(e));
            const dng::Info info = roundTrip(dir);
            const dng::TiffEntry* back = info.ifds.at(0).find(50000);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->count, c.count);
            if (c.type == dng::kTypeAscii) {
                EXPECT_EQ(back->text(), "abc");
            } else {
                EXPECT_DOUBLE_EQ(back->realAt(0), c.first) << "type " << c.type << (big ? " big" : " little");
                // Checking the last element too shows that, for the two-SHORT case, the second
                // value also survived the swap.
                EXPECT_DOUBLE_EQ(back->realAt(c.count - 1), c.last);
            }
        }
    }
    // An entry of IFD type must make setStored return false.
    dng::TiffEntry ifdPointer;
    ifdPointer.type = dng::kTypeIfd;
    ifdPointer.count = 1;
    ifdPointer.data = {0, 0, 0, 8};
    Directory dir;
    EXPECT_FALSE(dir.setStored(ifdPointer));  // an offset into the old file is never copied
}

TEST(TiffWrite, RealsBecomeCloseRationals) {
    const std::vector<double> values = {-0.1164, 1.0 / 3.0, 0.6461, 2.5, -3e9, 1e-7, 65535.0};
    Directory dir;
    // true asks for SRATIONAL and false for RATIONAL, as the type checks below confirm.
    dir.setReals(50001, values, true);
    dir.setReals(50002, {0.45, 5e9, -1.0}, false);
    const dng::Info info = roundTrip(dir);
    const dng::TiffEntry* s = info.ifds.at(0).find(50001);
    const dng::TiffEntry* u = info.ifds.at(0).find(50002);
    ASSERT_TRUE(s && u);
    EXPECT_EQ(s->type, dng::kTypeSRational);
    EXPECT_DOUBLE_EQ(s->realAt(0), -0.1164);
    // One third has no exact rational form, so it is compared within 1e-6.
    EXPECT_NEAR(s->realAt(1), 1.0 / 3.0, 1e-6);
    EXPECT_DOUBLE_EQ(s->realAt(3), 2.5);
    EXPECT_DOUBLE_EQ(s->realAt(4), -2147483647.0);  // clamped to what fits
    EXPECT_NEAR(s->realAt(5), 1e-7, 1e-6);
    EXPECT_DOUBLE_EQ(s->realAt(6), 65535.0);
    EXPECT_EQ(u->type, dng::kTypeRational);
    EXPECT_DOUBLE_EQ(u->realAt(0), 0.45);
    // 5e9 is beyond the 32-bit unsigned range and is clamped to its maximum.
    EXPECT_DOUBLE_EQ(u->realAt(1), 4294967295.0);
    EXPECT_DOUBLE_EQ(u->realAt(2), 0.0);  // an unsigned value cannot be negative
}

TEST(TiffWrite, LayoutPlacesBlocksAndDirectoriesOnWordBoundaries) {
    dng::tiffwrite::Layout layout;
    const uint8_t odd[3] = {1, 2, 3};
    // The first block follows the 8-byte header directly, so it starts at 8.
    const uint32_t a = layout.addBlock(odd, 3);
    // The first block ends at the odd offset 11, so this one is moved to an even offset.
    const uint32_t b = layout.addBlock(odd, 1);
    Directory dir;
    dir.setLongs(50003, {a, b});
    dir.setAscii(50004, "a longer text value");
    const uint32_t ifd = layout.addDirectory(dir);
    layout.setFirstIfd(ifd);
    std::vector<uint8_t> file;
    // writeTo passes the pieces in file order, and together they must make up exactly
    // layout.size() bytes.
    layout.writeTo([&](const uint8_t* p, size_t n) { file.insert(file.end(), p, p + n); });
    EXPECT_EQ(file.size(), layout.size());
    EXPECT_EQ(a, 8u);
    EXPECT_EQ(b % 2, 0u);
    EXPECT_EQ(ifd % 2, 0u);
    EXPECT_EQ(file[b], 1);
    dng::Host host;
    dng::Info info;
    dng::MemoryStream stream(file);
    info.Parse(host, stream);
    // The text is longer than the four bytes an entry holds, so it is stored outside the directory
    // and found through its offset.
    EXPECT_EQ(info.ifds.at(0).find(50004)->text(), "a longer text value");
}
