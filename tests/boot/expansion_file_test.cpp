#include "boot/expansion_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "boot_test_support.h"
#include "conversion/stored_zip_writer.h"
#include "core/file_stream.h"
#include "core/memory_stream.h"
#include "core/zip_archive.h"
#include "platform/android/simulated_device.h"
#include "support/command.h"

namespace vesk::boot {
namespace {

namespace fs = std::filesystem;

const std::string kOldId = "11111111-2222-4333-8444-555555555555";
const std::string kNewId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

Bytes Filler(std::size_t size, std::uint8_t seed) {
    Bytes data(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

struct ObbSpec {
    std::string buildId = kOldId;
    std::optional<std::string> marker = "4|1048576|2097152";
    std::size_t dataSize = 3 * 1048576;  // a few megabytes between the two copies of the name
    int extraEmptyEntries = 0;           // grow the central directory
};

void WriteObb(const std::string& path, const ObbSpec& spec) {
    core::FileStream out(path, core::FileMode::Create);
    conversion::StoredZipWriter writer(out);
    writer.Add("assets/" + spec.buildId, {});
    writer.Add("assets/bin/Data/level1", Filler(spec.dataSize, 1));
    for (int i = 0; i < spec.extraEmptyEntries; ++i)
        writer.Add("assets/bin/Data/padding/" + std::string(100, 'p') + std::to_string(i), {});
    writer.Add("assets/bin/Data/globalgamemanagers", Filler(5000, 2));
    if (spec.marker) writer.Add("assets/vesk-game.txt", Bytes(spec.marker->begin(), spec.marker->end()));
    writer.Dispose();
    out.Close();
}

class ExpansionFileTest : public testing::ScratchTest {
protected:
    BootState StateFor(const std::string& obb, const std::optional<std::string>& buildId = kNewId) {
        BootState state;
        state.ObbPath = obb;
        state.BuildId = buildId;
        return state;
    }
};

TEST_F(ExpansionFileTest, MountedFileCountsOnlyWithACurrentMarker) {
    WriteObb(Path("current.obb"), {});
    WriteObb(Path("nomarker.obb"), {.marker = std::nullopt, .dataSize = 10});
    WriteObb(Path("older.obb"), {.marker = "3|1|2", .dataSize = 10});
    struct Case {
        std::string location;
        bool converted;
    };
    const std::vector<Case> cases = {
        {"jar:file://" + Path("current.obb") + "!/assets", true},
        {Path("current.obb") + "!/assets", true},
        {"jar:file://" + Path("nomarker.obb") + "!/assets", false},
        {"jar:file://" + Path("older.obb") + "!/assets", false},
        // Running from the package: no file is opened (this one does not exist).
        {"jar:file://" + Path("missing.apk") + "!/assets", false},
    };
    for (const auto& c : cases) {
        BootState state;
        state.streamingAssetsPath = c.location;
        EXPECT_EQ(HasConvertedGame(state), c.converted) << c.location;
    }
    BootState broken;
    broken.streamingAssetsPath = "jar:file://" + Path("missing.obb") + "!/assets";
    EXPECT_THROW(HasConvertedGame(broken), FileNotFoundError);
}

TEST_F(ExpansionFileTest, RestampRenamesTheBuildIdEntryInBothPlaces) {
    for (std::size_t dataSize : {std::size_t{3 * 1048576}, std::size_t{100}}) {
        SCOPED_TRACE(dataSize);
        const std::string obb = Path("main.obb");
        WriteObb(obb, {.dataSize = dataSize});
        const Bytes before = core::ReadFile(obb);
        std::vector<core::ZipArchive::Entry> oldEntries;
        {
            core::ZipArchive archive(obb);
            oldEntries = archive.Entries();
        }

        EXPECT_TRUE(Restamp(StateFor(obb)));

        const Bytes after = core::ReadFile(obb);
        ASSERT_EQ(after.size(), before.size());
        std::size_t changed = 0;
        for (std::size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
        EXPECT_LE(changed, 2 * kNewId.size());

        core::ZipArchive archive(obb);
        ASSERT_EQ(archive.Entries().size(), oldEntries.size());
        EXPECT_EQ(archive.Entries()[0].name, "assets/" + kNewId);
        EXPECT_EQ(archive.Entries()[0].size, 0);
        EXPECT_EQ(archive.Entries()[0].crc, 0u);
        for (std::size_t i = 1; i < oldEntries.size(); ++i) {
            EXPECT_EQ(archive.Entries()[i].name, oldEntries[i].name);
            EXPECT_EQ(archive.Entries()[i].crc, oldEntries[i].crc);
            EXPECT_EQ(archive.Entries()[i].size, oldEntries[i].size);
        }
        EXPECT_TRUE(MarkerIsCurrent(archive));
        archive.Close();

        vesk::testing::CommandResult unzip = vesk::testing::RunCommand("unzip -t '" + obb + "' 2>&1");
        const std::string& tested = unzip.output;
        EXPECT_EQ(unzip.exitCode, 0) << tested;
        EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;

        // Done once: the file is now current.
        EXPECT_FALSE(Restamp(StateFor(obb)));
        EXPECT_EQ(core::ReadFile(obb), after);
    }
}

// A restamp ended between its two writes: one copy of the build-id entry's
// name holds the current id, the other the earlier one, and no ZIP reader
// opens the file. The next restamp finishes the rename.
void WriteNameAt(const std::string& path, std::size_t at, const std::string& name) {
    core::FileStream file(path, core::FileMode::ReadWrite);
    file.SetPosition(static_cast<std::int64_t>(at));
    file.Write(Bytes(name.begin(), name.end()));
    file.Close();
}

TEST_F(ExpansionFileTest, RestampFinishesARenameLeftHalfDone) {
    const std::string obb = Path("main.obb"), oldName = "assets/" + kOldId, newName = "assets/" + kNewId;
    struct Case {
        std::string what;
        std::size_t dataSize;
        bool localWritten;  // else the central record was written first
    };
    const std::vector<Case> cases = {
        {"local header written", 3 * 1048576, true},
        {"central record written", 3 * 1048576, false},
        {"small file, local header written", 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteObb(obb, {.dataSize = c.dataSize});
        const Bytes bytes = core::ReadFile(obb);
        const std::string text(bytes.begin(), bytes.end());
        ASSERT_EQ(text.find(oldName), 30u);
        const std::size_t central = text.rfind(oldName);
        ASSERT_GT(central, 30u);
        WriteNameAt(obb, c.localWritten ? 30 : central, newName);
        ASSERT_THROW(core::ZipArchive{obb}, InvalidDataError);

        EXPECT_TRUE(Restamp(StateFor(obb)));
        core::ZipArchive archive(obb);
        EXPECT_EQ(archive.Entries()[0].name, newName);
        EXPECT_TRUE(MarkerIsCurrent(archive));
        archive.Close();
        vesk::testing::CommandResult unzip = vesk::testing::RunCommand("unzip -t '" + obb + "' 2>&1");
        EXPECT_EQ(unzip.exitCode, 0) << unzip.output;
        const Bytes after = core::ReadFile(obb);
        EXPECT_FALSE(Restamp(StateFor(obb)));
        EXPECT_EQ(core::ReadFile(obb), after);
    }

    // Half renamed, but of another conversion format: put back as it was.
    WriteObb(obb, {.marker = "3|1|2", .dataSize = 100});
    WriteNameAt(obb, 30, newName);
    const Bytes stale = core::ReadFile(obb);
    EXPECT_FALSE(Restamp(StateFor(obb)));
    EXPECT_EQ(core::ReadFile(obb), stale);

    // Two different names, neither the current one: not a rename of ours to
    // finish, so the file stays as it is and stays an error.
    WriteObb(obb, {.dataSize = 100});
    WriteNameAt(obb, 30, "assets/99999999-2222-4333-8444-555555555555");
    const Bytes foreign = core::ReadFile(obb);
    EXPECT_THROW(Restamp(StateFor(obb)), InvalidDataError);
    EXPECT_EQ(core::ReadFile(obb), foreign);
}

TEST_F(ExpansionFileTest, RestampLeavesFilesItMustNotTouchAlone) {
    const std::string obb = Path("main.obb");
    struct Case {
        std::string what;
        ObbSpec spec;
        BootState state;
    };
    BootState noObbPath;
    noObbPath.BuildId = kNewId;
    const std::vector<Case> cases = {
        {"already current", {.buildId = kNewId, .dataSize = 10}, StateFor(obb)},
        {"no marker", {.marker = std::nullopt, .dataSize = 10}, StateFor(obb)},
        {"marker of another format", {.marker = "3|1|2", .dataSize = 10}, StateFor(obb)},
        {"build id of another length", {.dataSize = 10}, StateFor(obb, kNewId + "0")},
        {"build id with other hyphens", {.dataSize = 10}, StateFor(obb, "aaaaaaaa-bbbb-4ccc-8ddd0eeeeeeeeeeee")},
        {"no build id", {.dataSize = 10}, StateFor(obb, std::nullopt)},
        {"empty build id", {.dataSize = 10}, StateFor(obb, "")},
        {"no obb path", {.dataSize = 10}, noObbPath},
        {"no file there", {.dataSize = 10}, StateFor(Path("elsewhere.obb"))},
    };
    for (const auto& c : cases) {
        WriteObb(obb, c.spec);
        const Bytes before = core::ReadFile(obb);
        EXPECT_FALSE(Restamp(c.state)) << c.what;
        EXPECT_EQ(core::ReadFile(obb), before) << c.what;
    }

    // A file that is not an archive is an error for the boot to show.
    core::WriteTextFile(obb, "not a zip archive");
    EXPECT_THROW(Restamp(StateFor(obb)), InvalidDataError);
}

TEST_F(ExpansionFileTest, CentralDirectoryOutsideTheTailWindowIsNotHalfRewritten) {
    // Enough entries that the central record of the build-id entry lies more
    // than 1 MiB before the end: only the local header could be reached.
    const std::string obb = Path("main.obb");
    WriteObb(obb, {.dataSize = 10, .extraEmptyEntries = 8000});
    ASSERT_GT(core::ReadFile(obb).size(), std::size_t{1048576 + 8000 * 46});
    const Bytes before = core::ReadFile(obb);
    EXPECT_FALSE(Restamp(StateFor(obb)));
    EXPECT_EQ(core::ReadFile(obb), before);
}

TEST_F(ExpansionFileTest, AfterAnUpdateTheRestampedFileIsMountedAgain) {
    fs::create_directories(Path("assets"));
    Put("assets/readme.txt", "r");
    android::DeviceSetup setup;
    setup.assetsFolder = Path("assets");
    setup.settings.buildId = kOldId;
    android::CreateDevice(Path("device"), setup);
    auto stateOf = [](const android::SimulatedDevice& device) {
        BootState state;
        state.streamingAssetsPath = device.Application().streamingAssetsPath;
        state.ObbPath = device.ObbPath();
        state.BuildId = device.Settings().buildId;
        return state;
    };
    {
        android::SimulatedDevice device(Path("device"));
        fs::create_directories(device.ObbFolder());
        WriteObb(device.ObbPath(), {.dataSize = 2 * 1048576});
        ASSERT_TRUE(device.ObbMounted());
        EXPECT_TRUE(HasConvertedGame(stateOf(device)));
    }
    // An update that keeps the version code but brings a new build id.
    setup.settings.buildId = kNewId;
    setup.update = true;
    android::CreateDevice(Path("device"), setup);
    {
        android::SimulatedDevice device(Path("device"));
        EXPECT_FALSE(device.ObbMounted());
        EXPECT_FALSE(HasConvertedGame(stateOf(device)));
        EXPECT_TRUE(Restamp(stateOf(device)));
    }
    android::SimulatedDevice device(Path("device"));
    EXPECT_TRUE(device.ObbMounted());
    EXPECT_TRUE(HasConvertedGame(stateOf(device)));
}

TEST(ReplaceIn, RewritesEveryOccurrenceInsideTheWindowOnly) {
    const std::string text = "xxABCyyABCABCzzABC";
    core::MemoryStream file;
    file.Write(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    const Bytes from{'A', 'B', 'C'};
    const Bytes to{'a', 'b', 'c'};
    // The window ends one byte into the last occurrence, which stays.
    EXPECT_EQ(ReplaceIn(file, 1, 15, from, to), 3);
    Bytes all(text.size());
    file.SetPosition(0);
    file.ReadFully(all.data(), all.size());
    EXPECT_EQ(std::string(all.begin(), all.end()), "xxabcyyabcabczzABC");

    // Occurrences never overlap; a window past the end finds nothing.
    core::MemoryStream runs;
    runs.Write(Bytes(5, 'a'));
    EXPECT_EQ(ReplaceIn(runs, 0, 5, Bytes{'a', 'a'}, Bytes{'b', 'b'}), 2);
    EXPECT_EQ(ReplaceIn(runs, 10, 100, Bytes{'a'}, Bytes{'b'}), 0);
}

}  // namespace
}  // namespace vesk::boot
