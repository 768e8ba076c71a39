/*
 * Reads archives through ZipArchive and compares the entries with what a Python script put in
 * them. The fixture owns a scratch folder that holds both scripts and archives, and removes it
 * after each test, so python3 must be on the path. Well-formed archives cover listing, lookup,
 * whole reads, streaming and size limits. Damaged or crafted ones show which faults surface on
 * opening and which only when an entry is read.
 */
#include "core/zip_archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/errors.h"
#include "core/files.h"

namespace vesk::core {
namespace {

namespace fs = std::filesystem;

// The process id in the folder name keeps test processes that run at the same time from deleting
// each other's files.
class ZipArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vesk_zip_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Python's zipfile is the independent writer.
    std::string MakeZip(const std::string& name) {
        std::string path = (dir_ / name).string();
        std::string script = (dir_ / "make.py").string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the script before python3 runs it.
        std::ofstream(script) << "import zipfile, sys\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                 "    z.writestr(zipfile.ZipInfo('assets/build-id'), b'')\n"
                                 "    z.writestr('assets/bin/Data/stored', b'hello stored', zipfile.ZIP_STORED)\n"
                                 "    z.writestr('assets/bin/Data/deflated', bytes(range(256)) * 1000, "
                                 "zipfile.ZIP_DEFLATED)\n";
        std::string cmd = "python3 '" + script + "' '" + path + "'";
        // An ASSERT cannot be used here, since it returns without a value and this function
        // returns a string. After a failure the test goes on with a path that may hold no archive.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return path;
    }

    fs::path dir_;
};

TEST_F(ZipArchiveTest, ListsAndReadsStoredAndDeflatedEntries) {
    ZipArchive zip(MakeZip("a.zip"));
    ASSERT_EQ(zip.Entries().size(), 3u);
    EXPECT_EQ(zip.Entries()[0].name, "assets/build-id");
    EXPECT_EQ(zip.Entries()[0].size, 0);
    // Entries keep the order in which they were written, so index 2 is the deflated one; 8 is the
    // ZIP method number for deflate.
    EXPECT_EQ(zip.Entries()[2].method, 8);

    const auto& stored = zip.Get("assets/bin/Data/stored");
    Bytes s = zip.ReadAll(stored);
    EXPECT_EQ(std::string(s.begin(), s.end()), "hello stored");

    const auto* deflated = zip.Find("assets/bin/Data/deflated");
    ASSERT_NE(deflated, nullptr);
    Bytes d = zip.ReadAll(*deflated);
    ASSERT_EQ(d.size(), 256000u);
    // The content is the bytes 0 to 255 repeated 1000 times, so the byte at 257 must be 1.
    for (std::size_t i = 0; i < d.size(); ++i) ASSERT_EQ(d[i], i % 256);

    auto stream = zip.Open(*deflated);
    std::uint8_t buf[100];
    EXPECT_EQ(stream->ReadFully(buf, 100), 100u);
    // Position and length count uncompressed bytes, whatever the entry takes up in the archive.
    EXPECT_EQ(stream->Position(), 100);
    EXPECT_EQ(stream->Length(), 256000);

    // Find reports an unknown name with a null pointer, Get with an exception.
    EXPECT_EQ(zip.Find("assets/bin/data/stored"), nullptr);  // ordinal, case-sensitive
    EXPECT_THROW(zip.Get("missing"), FileNotFoundError);
}

TEST_F(ZipArchiveTest, BadArchivesGiveTheirErrors) {
    EXPECT_THROW(ZipArchive((dir_ / "none.zip").string()), FileNotFoundError);

    std::string junk = (dir_ / "junk.zip").string();
    WriteTextFile(junk, std::string(2000, 'x'));
    // Braces are needed: with parentheses the statement would declare a variable named junk
    // instead of opening the file.
    EXPECT_THROW(ZipArchive{junk}, InvalidDataError);

    // A flipped byte in a stored entry's data is caught by its CRC.
    std::string path = MakeZip("b.zip");
    Bytes bytes = ReadFile(path);
    std::string needle = "hello stored";
    // The entry is stored uncompressed, so its text can be found as it stands in the archive's
    // bytes.
    auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    ASSERT_NE(it, bytes.end());
    *it = 'j';
    WriteFile(path, bytes);
    // Opening still succeeds, because the directory is intact; the damage shows only once the
    // entry's data is read.
    ZipArchive zip(path);
    EXPECT_THROW(zip.ReadAll(zip.Get("assets/bin/Data/stored")), InvalidDataError);
}

TEST_F(ZipArchiveTest, ReadAtMostStopsPastItsLimit) {
    ZipArchive zip(MakeZip("c.zip"));
    const auto& stored = zip.Get("assets/bin/Data/stored");  // 12 bytes
    // The limit is inclusive: 12 bytes fit a limit of 12, while a limit of 11 gives no result
    // rather than the first 11 bytes.
    EXPECT_EQ(zip.ReadAtMost(stored, 12), zip.ReadAll(stored));
    EXPECT_FALSE(zip.ReadAtMost(stored, 11));
    EXPECT_FALSE(zip.ReadAtMost(zip.Get("assets/bin/Data/deflated"), 4096));
    // An empty entry within a limit of 0 gives an empty buffer, which differs from the missing
    // result of an entry that is too large.
    EXPECT_EQ(zip.ReadAtMost(zip.Get("assets/build-id"), 0), Bytes());
}

TEST_F(ZipArchiveTest, DirectoriesThatListMoreThanTheyHoldAreRefused) {
    // Hand-made archives of one small entry whose directory claims more:
    // entry counts past its records (in the end record and in a ZIP64 end
    // record), and 20,000 records of that one entry. Each is refused on
    // opening, before anything is sized by the claim.
    const std::string script = (dir_ / "craft.py").string();
    // One record stands against a claim of 65535 in count.zip and of 1 << 40 in count64.zip, where
    // the end record's fields are all ones to send the reader to the ZIP64 record. In shared.zip
    // the count is true, but all 20000 records point at the same local entry at offset 0.
    std::ofstream(script) << R"(import struct, sys, zlib
name = b'assets/vesk-game.txt'; data = b'4|1|2'; crc = zlib.crc32(data)
local = struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, 0, 0, 0, 0, crc, 5, 5, len(name), 0) + name + data
def central(): return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 20, 20, 0, 0, 0, 0, crc, 5, 5, len(name), 0, 0, 0, 0, 0, 0) + name
def end(count, cd): return struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, count, count, len(cd), len(local), 0)
d = sys.argv[1]
cd = central()
open(d + '/count.zip', 'wb').write(local + cd + end(65535, cd))
z64 = struct.pack('<IQHHIIQQQQ', 0x06064B50, 44, 45, 45, 0, 0, 1 << 40, 1 << 40, len(cd), len(local))
where = struct.pack('<IIQI', 0x07064B50, 0, len(local) + len(cd), 1)
open(d + '/count64.zip', 'wb').write(local + cd + z64 + where + struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
many = cd * 20000
open(d + '/shared.zip', 'wb').write(local + many + end(20000, many))
open(d + '/good.zip', 'wb').write(local + cd + end(1, cd))
)";
    ASSERT_EQ(std::system(("python3 '" + script + "' '" + dir_.string() + "'").c_str()), 0);
    // The control case: the same local entry and directory record with a true count of 1 must
    // open, so the refusals below are not caused by those two parts.
    EXPECT_EQ(ZipArchive((dir_ / "good.zip").string()).Entries().size(), 1u);
    for (const char* name : {"count.zip", "count64.zip", "shared.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(ZipArchive{(dir_ / name).string()}, InvalidDataError);
    }
}

}  // namespace
}  // namespace vesk::core
