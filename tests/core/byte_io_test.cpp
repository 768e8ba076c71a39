/*
 * Writes a run of mixed numbers and a string with ByteWriter, checks single bytes of the layout
 * and reads it all back with ByteReader in the same order, then checks which error each overrun
 * raises.
 */
#include <gtest/gtest.h>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/errors.h"

namespace vesk::core {
namespace {

TEST(ByteIo, WriterAndReaderAgreeInBothByteOrders) {
    ByteWriter w;
    w.U8(0xAB);
    w.U16LE(0x1234);
    w.U32BE(0xDEADBEEF);
    // Seven bytes are written so far (1 + 2 + 4), so one zero byte is added, and the reader must
    // make the same Align call to stay in step.
    w.Align(8);
    w.I64LE(-2);
    w.U64BE(0x0102030405060708ull);
    w.F32LE(1.5f);
    w.CString("hi");
    const Bytes& d = w.Data();
    ASSERT_EQ(d.size(), 1u + 2 + 4 + 1 + 8 + 8 + 4 + 3);
    EXPECT_EQ(d[1], 0x34);
    EXPECT_EQ(d[3], 0xDE);
    EXPECT_EQ(d[7], 0);

    ByteReader r(d);
    EXPECT_EQ(r.U8(), 0xAB);
    EXPECT_EQ(r.U16LE(), 0x1234);
    EXPECT_EQ(r.U32BE(), 0xDEADBEEFu);
    r.Align(8);
    EXPECT_EQ(r.I64LE(), -2);
    EXPECT_EQ(r.U64BE(), 0x0102030405060708ull);
    EXPECT_EQ(r.F32LE(), 1.5f);
    EXPECT_EQ(r.CString(), "hi");
    EXPECT_EQ(r.Remaining(), 0u);
}

TEST(ByteIo, OverrunsThrowTheChosenKind) {
    Bytes three{1, 2, 3};
    ByteReader eos(three);
    EXPECT_THROW(eos.U32LE(), EndOfStreamError);
    EXPECT_EQ(eos.Position(), 0u);  // a failed read does not move
    ByteReader range(three, Overrun::OutOfRange);
    EXPECT_THROW(range.Span(4), OutOfRangeError);
    EXPECT_THROW(range.CString(), OutOfRangeError);  // no terminator
    range.Skip(3);
    EXPECT_THROW(range.Align(4), OutOfRangeError);
    EXPECT_THROW(range.Seek(4), OutOfRangeError);

    ByteWriter w;
    w.U16LE(0);
    // The patch needs four bytes from offset 0 and only two exist; patching does not extend the
    // data.
    EXPECT_THROW(w.PatchU32LE(0, 1), OutOfRangeError);
}

}  // namespace
}  // namespace vesk::core
