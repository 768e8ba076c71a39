#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "core/file_stream.h"
#include "core/files.h"
#include "core/memory_stream.h"

namespace vesk::core {
namespace {

namespace fs = std::filesystem;

fs::path TempPath(const char* name) {
    return fs::temp_directory_path() / (std::string("vesk_core_") + std::to_string(::getpid()) + "_" + name);
}

TEST(Streams, MemoryStreamReadsWritesAndSeeks) {
    MemoryStream s;
    Bytes abc{'a', 'b', 'c'};
    s.Write(abc);
    s.SetPosition(1);
    std::uint8_t buf[8];
    // Eight bytes are asked for and two remain after position 1, so a read may return less than
    // asked.
    EXPECT_EQ(s.Read(buf, 8), 2u);
    EXPECT_EQ(buf[0], 'b');
    s.SetPosition(5);
    // Position 5 lies beyond the three bytes written. The write fills the gap at 3 and 4 with
    // zeros and ends at length 8.
    s.Write(abc);
    EXPECT_EQ(s.Length(), 8);
    EXPECT_EQ(s.Data()[3], 0);
    s.Close();
    EXPECT_THROW(s.Read(buf, 1), IoError);
}

// Exercises the buffer boundaries: writes across the buffer size, a patch
// behind the write position, then reads across and beyond the end.
TEST(Streams, FileStreamKeepsBytesAcrossBufferAndSeeks) {
    fs::path p = TempPath("file");
    Bytes data(10000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    {
        FileStream f(p, FileMode::Create, 64);
        // Small writes held in the buffer, each followed by one that is
        // larger than the buffer and goes straight through after them.
        f.Write(data.data(), 10);
        f.Write(data.data() + 10, 90);
        f.Write(data.data() + 100, 30);
        f.Write(data.data() + 130, data.size() - 130);
        EXPECT_EQ(f.Position(), 10000);
        f.SetPosition(14);
        std::uint8_t patch[4] = {1, 2, 3, 4};
        f.Write(patch, 4);
        f.SetPosition(f.Length());
        f.Close();
    }
    data[14] = 1, data[15] = 2, data[16] = 3, data[17] = 4;
    EXPECT_EQ(ReadFile(p), data);

    FileStream r(p, FileMode::Read, 64);
    Bytes back(data.size() + 10);
    EXPECT_EQ(r.ReadFully(back.data(), back.size()), data.size());
    back.resize(data.size());
    EXPECT_EQ(back, data);
    r.SetPosition(9990);
    std::uint8_t tail[32];
    EXPECT_EQ(r.Read(tail, 32), 10u);
    EXPECT_EQ(r.Read(tail, 32), 0u);
    EXPECT_THROW(r.Write(tail, 1), NotSupportedError);
    fs::remove(p);
}

TEST(Streams, MissingFilesAndDirectoriesAreReported) {
    EXPECT_THROW(FileStream("/nonexistent/vesk/file", FileMode::Read), FileNotFoundError);
    EXPECT_THROW(FileStream("/nonexistent/vesk/file", FileMode::Create), IoError);
    EXPECT_THROW(FileStream(fs::temp_directory_path(), FileMode::Read), IoError);
}

// The writing modes that other apps' links must not redirect: a link at
// the path, to a file or dangling, is refused, and its target keeps its
// bytes or is never made. Overwrite still truncates a file of its own.
TEST(Streams, WritingModesRefuseLinks) {
    const fs::path dir = TempPath("links");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path target = dir / "target", absent = dir / "absent", link = dir / "link", dangling = dir / "dangling";
    WriteTextFile(target.string(), "theirs");
    fs::create_symlink(target, link);
    fs::create_symlink(absent, dangling);
    for (FileMode mode : {FileMode::ReadWrite, FileMode::Overwrite, FileMode::CreateNew}) {
        SCOPED_TRACE(static_cast<int>(mode));
        for (const fs::path& at : {link, dangling}) EXPECT_THROW(FileStream(at.string(), mode).Write(Bytes{'x'}), IoError);
        EXPECT_EQ(ReadTextFile(target.string()), "theirs");
        EXPECT_FALSE(fs::exists(absent));
    }
    const fs::path own = dir / "own";
    WriteTextFile(own.string(), "a longer earlier text");
    {
        FileStream f(own.string(), FileMode::Overwrite);
        f.Write(Bytes{'n', 'e', 'w'});
    }
    EXPECT_EQ(ReadTextFile(own.string()), "new");
    fs::remove_all(dir);
}

// A folder made for writing: a link in its place goes (the folder it led
// to is untouched); a file in its place is an error and stays.
TEST(Streams, MakeFolderReplacesALinkButNotAFile) {
    const fs::path dir = TempPath("folders");
    fs::remove_all(dir);
    fs::create_directories(dir / "theirs");
    const fs::path made = dir / "a" / "b";
    fs::create_directories(made.parent_path());
    fs::create_directory_symlink(dir / "theirs", made);
    MakeFolder(made.string());
    EXPECT_EQ(fs::symlink_status(made).type(), fs::file_type::directory);
    EXPECT_TRUE(fs::is_empty(dir / "theirs"));

    const fs::path file = dir / "file";
    WriteTextFile(file.string(), "kept");
    EXPECT_ANY_THROW(MakeFolder(file.string()));
    EXPECT_EQ(ReadTextFile(file.string()), "kept");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vesk::core
