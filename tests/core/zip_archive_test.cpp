/*
 * Has an outside program write small archives, then reads them back through ZipArchive. The
 * fixture owns a scratch folder for each test, and MakeZip puts an archive of three known entries
 * there: one empty, one stored and one deflated. The first test covers listing, lookup, whole
 * reads and streaming. The second expects one error type for an absent file and another for bad
 * contents.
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
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before python3 runs the script.
        std::ofstream(script) << "import zipfile, sys\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                 "    z.writestr(zipfile.ZipInfo('assets/build-id'), b'')\n"
                                 "    z.writestr('assets/bin/Data/stored', b'hello stored', zipfile.ZIP_STORED)\n"
                                 "    z.writestr('assets/bin/Data/deflated', bytes(range(256)) * 1000, "
                                 "zipfile.ZIP_DEFLATED)\n";
        std::string cmd = "python3 '" + script + "' '" + path + "'";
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
    // Entries keep the order in which they were written, and 8 is the zip format's number for
    // deflate.
    EXPECT_EQ(zip.Entries()[2].method, 8);

    const auto& stored = zip.Get("assets/bin/Data/stored");
    Bytes s = zip.ReadAll(stored);
    EXPECT_EQ(std::string(s.begin(), s.end()), "hello stored");

    const auto* deflated = zip.Find("assets/bin/Data/deflated");
    ASSERT_NE(deflated, nullptr);
    Bytes d = zip.ReadAll(*deflated);
    ASSERT_EQ(d.size(), 256000u);
    // The data is the bytes 0 to 255 repeated 1000 times, so byte 300 must be 44.
    for (std::size_t i = 0; i < d.size(); ++i) ASSERT_EQ(d[i], i % 256);

    auto stream = zip.Open(*deflated);
    std::uint8_t buf[100];
    EXPECT_EQ(stream->ReadFully(buf, 100), 100u);
    // Position and length count unpacked bytes, not the compressed ones in the file.
    EXPECT_EQ(stream->Position(), 100);
    EXPECT_EQ(stream->Length(), 256000);

    EXPECT_EQ(zip.Find("assets/bin/data/stored"), nullptr);  // ordinal, case-sensitive
    EXPECT_THROW(zip.Get("missing"), FileNotFoundError);
}

TEST_F(ZipArchiveTest, BadArchivesGiveTheirErrors) {
    EXPECT_THROW(ZipArchive((dir_ / "none.zip").string()), FileNotFoundError);

    std::string junk = (dir_ / "junk.zip").string();
    WriteTextFile(junk, std::string(2000, 'x'));
    EXPECT_THROW(ZipArchive{junk}, InvalidDataError);

    // A flipped byte in a stored entry's data is caught by its CRC.
    std::string path = MakeZip("b.zip");
    Bytes bytes = ReadFile(path);
    std::string needle = "hello stored";
    // Stored data lies in the file unchanged, so its text can be found there; the assertion below
    // keeps the write off the end iterator.
    auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    ASSERT_NE(it, bytes.end());
    *it = 'j';
    WriteFile(path, bytes);
    // Opening must still succeed: the damage shows only when the entry is read.
    ZipArchive zip(path);
    EXPECT_THROW(zip.ReadAll(zip.Get("assets/bin/Data/stored")), InvalidDataError);
}

}  // namespace
}  // namespace vesk::core
