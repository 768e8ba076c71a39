// The expansion-file archive: its exact form, and reading it back through
// three independent ZIP readers (libzip, unzip, Python's zipfile).

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include <unistd.h>

#include "conversion/crc32.h"
#include "conversion/stored_zip_writer.h"
#include "core/byte_reader.h"
#include "core/file_stream.h"
#include "core/files.h"
#include "core/memory_stream.h"
#include "expect_error.h"
#include "support/command.h"

namespace vesk::conversion {
namespace {

using testing::ExpectError;
using vesk::testing::RunCommand;
namespace fs = std::filesystem;

// A scratch folder per test, removed afterwards.
class ZipTest : public ::testing::Test {
protected:
    // The process id and test name keep tests that run in parallel apart; a folder left behind
    // under the same name is cleared first, so old files cannot affect the result.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vesk-zip-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

// The same n and seed give the same bytes, so a failure can be repeated; each byte is the low 8
// bits of one generator draw.
Bytes Pattern(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// The expected checksums come from zlib, so that they do not depend on the CRC code being tested.
// Empty input gives 0.
std::uint32_t ZlibCrc(ByteSpan b) {
    return static_cast<std::uint32_t>(::crc32(0, b.data(), static_cast<uInt>(b.size())));
}

// A source that yields its bytes in pieces of at most `piece`, counting reads
// and noting whether it was closed.
class PieceStream : public core::Stream {
public:
    PieceStream(Bytes data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}
    bool CanRead() const override { return true; }
    // Gives the smallest of the request, the piece size and what is left, so callers must cope
    // with short reads. Once the data is used up it returns 0, which is how a stream that ends
    // early shows itself to AddStream.
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
        ++reads;
        std::size_t n = std::min({count, piece_, data_.size() - pos_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer);
        pos_ += n;
        return n;
    }
    void Close() override { closed = true; }
    std::size_t Consumed() const { return pos_; }
    int reads = 0;
    bool closed = false;

private:
    Bytes data_;
    std::size_t piece_;
    std::size_t pos_ = 0;
};

struct Expected {
    std::string name;
    Bytes data;
};

// Checks the archive byte by byte against the fixed form.
void CheckForm(const Bytes& zip, const std::vector<Expected>& entries) {
    // One reader goes through the archive from front to back without seeking, so a gap or stray
    // byte shifts later fields and shows up as a mismatch. Local headers come first, then the
    // central directory, then the end record. With no entries both loops are skipped, and just the
    // 22-byte end record is expected.
    core::ByteReader r(zip);
    std::vector<std::uint32_t> offsets;
    for (const Expected& e : entries) {
        SCOPED_TRACE(e.name);
        // Taken before the signature is read, because the directory has to point at the start of
        // the local header.
        offsets.push_back(static_cast<std::uint32_t>(r.Position()));
        EXPECT_EQ(r.U32LE(), 0x04034B50u);
        EXPECT_EQ(r.U16LE(), 10);  // version needed
        EXPECT_EQ(r.U16LE(), 0);   // flags
        EXPECT_EQ(r.U16LE(), 0);   // stored
        EXPECT_EQ(r.U16LE(), 0);   // time
        // The DOS date packs year since 1980, month and day as year << 9 | month << 5 | day, so 1
        // January 1980 is 1 << 5 | 1 = 0x21, the earliest valid date.
        EXPECT_EQ(r.U16LE(), 0x21);
        EXPECT_EQ(r.U32LE(), ZlibCrc(e.data));
        EXPECT_EQ(r.U32LE(), e.data.size());
        EXPECT_EQ(r.U32LE(), e.data.size());
        EXPECT_EQ(r.U16LE(), e.name.size());
        EXPECT_EQ(r.U16LE(), 0);
        EXPECT_EQ(r.Copy(e.name.size()), Bytes(e.name.begin(), e.name.end()));
        EXPECT_EQ(r.Copy(e.data.size()), e.data);
    }
    std::size_t directory = r.Position();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Expected& e = entries[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(r.U32LE(), 0x02014B50u);
        // Version made by and version needed, both 1.0; the four words after them are flags,
        // method, time and date as in the local header.
        EXPECT_EQ(r.U16LE(), 10);
        EXPECT_EQ(r.U16LE(), 10);
        for (std::uint16_t want : {0, 0, 0, 0x21}) EXPECT_EQ(r.U16LE(), want);
        EXPECT_EQ(r.U32LE(), ZlibCrc(e.data));
        EXPECT_EQ(r.U32LE(), e.data.size());
        EXPECT_EQ(r.U32LE(), e.data.size());
        EXPECT_EQ(r.U16LE(), e.name.size());
        for (int k = 0; k < 4; ++k) EXPECT_EQ(r.U16LE(), 0);  // extra, comment, disk, internal
        EXPECT_EQ(r.U32LE(), 0u);                              // external attributes
        EXPECT_EQ(r.U32LE(), offsets[i]);
        EXPECT_EQ(r.Copy(e.name.size()), Bytes(e.name.begin(), e.name.end()));
    }
    // Measured before the end record is read, since the size field covers the directory records
    // alone.
    std::size_t directorySize = r.Position() - directory;
    EXPECT_EQ(r.U32LE(), 0x06054B50u);
    // This disk and the disk where the directory starts, followed by the entry count on this disk
    // and in total; an archive in one piece has 0, 0 and twice the same count.
    EXPECT_EQ(r.U16LE(), 0);
    EXPECT_EQ(r.U16LE(), 0);
    EXPECT_EQ(r.U16LE(), entries.size());
    EXPECT_EQ(r.U16LE(), entries.size());
    EXPECT_EQ(r.U32LE(), directorySize);
    EXPECT_EQ(r.U32LE(), directory);
    EXPECT_EQ(r.U16LE(), 0);
    EXPECT_EQ(r.Remaining(), 0u);
}

TEST(Crc32, TableAndFastFormAgreeWithTheStandard) {
    const std::string check = "123456789";
    auto* p = reinterpret_cast<const std::uint8_t*>(check.data());
    // The well-known check value of CRC-32 for these nine digits. The update functions carry the
    // raw register, and FinishCrc turns it into the final checksum.
    EXPECT_EQ(FinishCrc(UpdateCrcBytewise(kCrcStart, p, check.size())), 0xCBF43926u);
    EXPECT_EQ(CrcTable()[1], 0x77073096u);
    EXPECT_EQ(CrcTable()[255], 0x2D02EF8Du);
    // Compares addresses: the writer must share the one table, not hold a copy of it.
    EXPECT_EQ(&StoredZipWriter::CrcTable, &CrcTable());
    // Every length and start offset around the eight-byte steps, and chunked
    // continuation.
    Bytes data = Pattern(4096 + 17, 5);
    // Starts 0 to 8 cover each alignment within an eight-byte step; the largest range ends at 8 +
    // 4096 = 4104, inside the 4113 bytes of data.
    for (std::size_t start = 0; start < 9; ++start) {
        for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 143u, 144u,
                              1000u, 4096u}) {
            // The bytewise result is the yardstick for the faster forms and is itself checked
            // against zlib below.
            std::uint32_t table = UpdateCrcBytewise(kCrcStart, data.data() + start, n);
            ASSERT_EQ(UpdateCrc(kCrcStart, data.data() + start, n), table) << start << " " << n;
            ASSERT_EQ(UpdateCrcEightBytes(kCrcStart, data.data() + start, n), table) << start << " " << n;
            // From another register value than the start.
            ASSERT_EQ(UpdateCrc(0x12345678, data.data() + start, n), UpdateCrcBytewise(0x12345678, data.data() + start, n));
            ASSERT_EQ(FinishCrc(table), ZlibCrc(ByteSpan(data).subspan(start, n)));
        }
    }
    // 333 is not a multiple of 8, so later chunks start and end at varying points of a step; 4113
    // bytes make twelve full chunks and one of 117.
    std::uint32_t chunked = kCrcStart;
    for (std::size_t at = 0; at < data.size(); at += 333)
        chunked = UpdateCrc(chunked, data.data() + at, std::min<std::size_t>(333, data.size() - at));
    EXPECT_EQ(chunked, UpdateCrcBytewise(kCrcStart, data.data(), data.size()));
}

TEST_F(ZipTest, FormAndThreeReadersAgree) {
    std::vector<Expected> entries = {
        {"assets/0123456789abcdef", {}},
        {"assets/bin/Data/level1", Pattern(70000, 1)},
        {"assets/bin/Data/sharedassets1.assets.resS", Pattern(2 * 1048576 + 3, 2)},
        {"assets/bin/Data/streamed", Pattern(1048576, 3)},
        {"assets/vesk-game.txt", {'4', '|', '0', '|', '0'}},
    };
    core::WriteFile(Path("resource"), entries[2].data);
    std::string archive = Path("out.obb");
    {
        core::FileStream out(archive, core::FileMode::Create);
        StoredZipWriter zip(out);
        zip.Add(entries[0].name, entries[0].data);
        zip.Add(entries[1].name, entries[1].data);
        zip.AddFile(entries[2].name, Path("resource"));
        PieceStream source(entries[3].data, 100000);
        zip.AddStream(entries[3].name, source, static_cast<std::int64_t>(entries[3].data.size()));
        EXPECT_TRUE(source.closed);
        zip.Add(entries[4].name, entries[4].data);
        ASSERT_EQ(zip.Entries().size(), 5u);
        EXPECT_EQ(zip.Entries()[0].HeaderOffset, 0);
        EXPECT_EQ(zip.Entries()[3].Crc, ZlibCrc(entries[3].data));
        // Dispose writes the directory to out, so it has to come before Close; the archive is read
        // back after both.
        zip.Dispose();
        out.Close();
    }
    Bytes bytes = core::ReadFile(archive);
    CheckForm(bytes, entries);
    // The empty first entry: 30 bytes plus its name, the name at offset 30.
    EXPECT_EQ(core::LoadU32LE(bytes.data() + 30 + entries[0].name.size()), 0x04034B50u);
    EXPECT_EQ(std::string(bytes.begin() + 30, bytes.begin() + 30 + 23), entries[0].name);

    // libzip, with its consistency checks.
    int error = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(z, nullptr) << error;
    ASSERT_EQ(zip_get_num_entries(z, 0), 5);
    for (zip_uint64_t i = 0; i < 5; ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(z, i, 0, &st), 0);
        EXPECT_EQ(std::string(st.name), entries[i].name);
        EXPECT_EQ(st.size, entries[i].data.size());
        EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
        EXPECT_EQ(st.crc, ZlibCrc(entries[i].data));
        zip_file_t* f = zip_fopen_index(z, i, 0);
        ASSERT_NE(f, nullptr);
        // One byte more than expected, so an entry that is too long shows up in the length.
        Bytes read(entries[i].data.size() + 1);
        zip_int64_t n = zip_fread(f, read.data(), read.size());
        zip_fclose(f);
        // A failed read gives a negative count, which must not reach resize as a huge unsigned
        // size.
        read.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        EXPECT_EQ(read, entries[i].data);
    }
    zip_close(z);

    // unzip tests every CRC and lists names in order.
    testing::CommandResult unzip = RunCommand("unzip -t '" + archive + "' 2>&1");
    const std::string& tested = unzip.output;
    EXPECT_EQ(unzip.exitCode, 0) << tested;
    EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
    std::string names = RunCommand("unzip -Z1 '" + archive + "'").output;
    std::string expectedNames;
    for (const Expected& e : entries) expectedNames += e.name + "\n";
    EXPECT_EQ(names, expectedNames);

    // Python's zipfile: name, size, CRC and the CRC it computes over the
    // extracted bytes.
    testing::CommandResult python = RunCommand("python3 -c \"import sys, zipfile, zlib\n"
                              "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                              "    assert z.testzip() is None\n"
                              "    for i in z.infolist():\n"
                              "        d = z.read(i)\n"
                              "        print(i.filename, i.file_size, i.compress_type, i.CRC, zlib.crc32(d), len(d))\n"
                              "\" '" + archive + "' 2>&1");
    const std::string& listing = python.output;
    EXPECT_EQ(python.exitCode, 0) << listing;
    std::string expectedListing;
    for (const Expected& e : entries) {
        std::string crc = std::to_string(ZlibCrc(e.data));
        std::string size = std::to_string(e.data.size());
        // For the last entry this is "assets/vesk-game.txt 5 0 crc crc 5": 0 is the stored method,
        // and the CRC appears once as recorded and once as computed from the data read.
        expectedListing += e.name + " " + size + " 0 " + crc + " " + crc + " " + size + "\n";
    }
    EXPECT_EQ(listing, expectedListing);
}

TEST(StoredZipWriter, EmptyArchiveAndEmptyEntry) {
    core::MemoryStream out;
    {
        StoredZipWriter zip(out);
    }  // the destructor finishes an archive that was not disposed
    EXPECT_EQ(out.Data().size(), 22u);
    CheckForm(out.Data(), {});

    core::MemoryStream one;
    StoredZipWriter zip(one);
    zip.Add("assets/x", {});
    EXPECT_EQ(one.Data().size(), 30u + 8);
    zip.Dispose();
    // One directory record of 46 + 8 bytes and the 22-byte end record follow: 114 bytes
    // altogether.
    EXPECT_EQ(one.Data().size(), 30u + 8 + 46 + 8 + 22);
    CheckForm(one.Data(), {{"assets/x", {}}});
    zip.Dispose();  // once only
    EXPECT_EQ(one.Data().size(), 30u + 8 + 46 + 8 + 22);
    // Adding after Dispose must fail before writing, or bytes would land behind the end record.
    ExpectError<IoError>([&] { zip.Add("late", {}); });
    EXPECT_EQ(one.Data().size(), 30u + 8 + 46 + 8 + 22);
}

TEST(StoredZipWriter, AddStreamCopiesExactlyTheDeclaredSize) {
    core::MemoryStream out;
    StoredZipWriter zip(out);
    PieceStream none(Bytes{1, 2, 3}, 10);
    // A declared size of 0 leads to no read at all, but the stream is still closed.
    zip.AddStream("zero", none, 0);
    EXPECT_EQ(none.reads, 0);
    EXPECT_TRUE(none.closed);
    EXPECT_EQ(zip.Entries()[0].Crc, 0u);

    Bytes data = Pattern(5000, 9);
    PieceStream longer(data, 777);
    std::vector<std::int64_t> progress;
    // 5000 bytes are on offer and 4000 declared: five reads of 777 give 3885, and the last may
    // take just 115. Progress gets the size of each piece, not the running total.
    zip.AddStream("part", longer, 4000, [&](std::int64_t n) { progress.push_back(n); });
    EXPECT_EQ(longer.Consumed(), 4000u);
    EXPECT_TRUE(longer.closed);
    std::int64_t sum = 0;
    for (std::int64_t n : progress) sum += n;
    EXPECT_EQ(sum, 4000);
    EXPECT_EQ(progress.front(), 777);
    // The writer is back at the end after patching the CRC.
    zip.Add("after", Bytes{7});
    zip.Dispose();
    CheckForm(out.Data(), {{"zero", {}}, {"part", Bytes(data.begin(), data.begin() + 4000)}, {"after", {7}}});
}

TEST(StoredZipWriter, ShortStreamFailsAndKeepsItsEntry) {
    core::MemoryStream out;
    StoredZipWriter zip(out);
    PieceStream half(Pattern(500, 4), 64);
    ExpectError<IoError>([&] { zip.AddStream("assets/bin/Data/x.resS", half, 1000); },
                         "assets/bin/Data/x.resS ended early while being converted");
    EXPECT_TRUE(half.closed);
    ASSERT_EQ(zip.Entries().size(), 1u);
    EXPECT_EQ(zip.Entries()[0].Crc, 0u);
    EXPECT_EQ(out.Data().size(), 30u + 22 + 500);  // the copied bytes stay
    // Offsets 14 and 22 of the local header hold the CRC and the uncompressed size. The CRC is
    // filled in after a complete copy, so here it stays 0 while the size remains the declared
    // 1000.
    EXPECT_EQ(core::LoadU32LE(out.Data().data() + 14), 0u);
    EXPECT_EQ(core::LoadU32LE(out.Data().data() + 22), 1000u);
    // Finishing still works after a failed entry. The end record takes the last 22 bytes, so 12
    // from the end is its offset 10, the total entry count.
    zip.Dispose();
    // The central directory still lists the entry.
    EXPECT_EQ(core::LoadU16LE(out.Data().data() + out.Data().size() - 12), 1);
}

// An output that only counts, so that sizes near 4 GiB need no storage.
class CountingStream : public core::Stream {
public:
    bool CanWrite() const override { return true; }
    bool CanSeek() const override { return true; }
    void Write(const std::uint8_t* buffer, std::size_t count) override {
        // Keeps the leading 64 bytes, enough for a local header and a short name. Bytes are
        // appended rather than placed at pos_, so Head matches the output just as long as the
        // writes come in order.
        if (pos_ < 64) head_.insert(head_.end(), buffer, buffer + std::min<std::size_t>(count, 64 - pos_));
        pos_ += static_cast<std::int64_t>(count);
        // Length is the furthest point written, so seeking back to patch a header does not shorten
        // it.
        end_ = std::max(end_, pos_);
    }
    std::int64_t Position() const override { return pos_; }
    void SetPosition(std::int64_t p) override { pos_ = p; }
    std::int64_t Length() const override { return end_; }
    const Bytes& Head() const { return head_; }

private:
    Bytes head_;
    std::int64_t pos_ = 0;
    std::int64_t end_ = 0;
};

TEST(StoredZipWriter, EntriesOfFourGigabytesAreRefused) {
    CountingStream out;
    StoredZipWriter zip(out);
    PieceStream tooLarge(Bytes(10), 10);
    // 4294967295 is 0xFFFFFFFF, which ZIP reserves as the mark of a ZIP64 size. The refusal must
    // come before output: no header, no entry, but the source is still closed.
    ExpectError<IoError>([&] { zip.AddStream("big", tooLarge, 4294967295LL); }, "big is too large for an expansion file");
    EXPECT_EQ(out.Position(), 0);
    EXPECT_TRUE(zip.Entries().empty());
    EXPECT_TRUE(tooLarge.closed);

    // One byte less is taken: the header carries the size; the source then
    // runs dry, without gigabytes being copied.
    PieceStream justFits(Bytes(10), 10);
    ExpectError<IoError>([&] { zip.AddStream("fits", justFits, 4294967294LL); },
                         "fits ended early while being converted");
    ASSERT_EQ(zip.Entries().size(), 1u);
    EXPECT_EQ(zip.Entries()[0].Size, 4294967294LL);
    EXPECT_EQ(core::LoadU32LE(out.Head().data() + 18), 0xFFFFFFFEu);
    EXPECT_EQ(core::LoadU32LE(out.Head().data() + 22), 0xFFFFFFFEu);
    EXPECT_EQ(out.Position(), 30 + 4 + 10);
}

TEST_F(ZipTest, AddFileReportsEachChunk) {
    Bytes data = Pattern(2 * 1048576 + 524288, 8);
    core::WriteFile(Path("big.resS"), data);
    core::MemoryStream out;
    StoredZipWriter zip(out);
    std::vector<std::int64_t> progress;
    zip.AddFile("big.resS", Path("big.resS"), [&](std::int64_t n) { progress.push_back(n); });
    // Pins the copy chunk at 1 MiB: 2.5 MiB arrives as two full chunks and a half one.
    EXPECT_EQ(progress, (std::vector<std::int64_t>{1048576, 1048576, 524288}));
    EXPECT_EQ(zip.Entries()[0].Crc, ZlibCrc(data));
    // A file that cannot be opened leaves no entry and no header behind.
    ExpectError<FileNotFoundError>([&] { zip.AddFile("missing", Path("missing")); });
    EXPECT_EQ(zip.Entries().size(), 1u);
    EXPECT_EQ(out.Data().size(), 30 + 8 + data.size());
}

}  // namespace
}  // namespace vesk::conversion
