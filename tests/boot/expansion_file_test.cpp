#include "boot/expansion_file.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "boot_test_support.h"
#include "conversion/stored_zip_writer.h"
#include "core/file_stream.h"
#include "core/memory_stream.h"
#include "core/zip_archive.h"
#include "platform/android/simulated_device.h"
#include "support/capped_child.h"
#include "support/command.h"

namespace vesk::boot {
namespace {

namespace fs = std::filesystem;

// Both ids have 36 characters and hyphens in the same places, which Restamp requires. They also
// share the digits 4 and 8 that open the third and fourth groups, so swapping one for the other
// changes 30 bytes.
const std::string kOldId = "11111111-2222-4333-8444-555555555555";
const std::string kNewId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// The same size and seed give the same bytes on each run. The arithmetic wraps at 32 bits, and the
// top byte is taken because the low bits of such a generator repeat after a few steps.
Bytes Filler(std::size_t size, std::uint8_t seed) {
    Bytes data(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

// The defaults describe a file that Restamp accepts for kNewId: an older build id and a current
// marker. A test overrides only the field it is about.
struct ObbSpec {
    std::string buildId = kOldId;
    // The first field tells the format: 4 is taken as current, while "3|1|2" is refused. Without a
    // value the entry is left out altogether.
    std::optional<std::string> marker = "4|1048576|2097152";
    std::size_t dataSize = 3 * 1048576;  // a few megabytes between the two copies of the name
    int extraEmptyEntries = 0;           // grow the central directory
};

void WriteObb(const std::string& path, const ObbSpec& spec) {
    core::FileStream out(path, core::FileMode::Create);
    conversion::StoredZipWriter writer(out);
    // Has to stay the first entry: the tests read it as Entries()[0], and its central record is
    // then the one farthest from the end of the file.
    writer.Add("assets/" + spec.buildId, {});
    writer.Add("assets/bin/Data/level1", Filler(spec.dataSize, 1));
    for (int i = 0; i < spec.extraEmptyEntries; ++i)
        writer.Add("assets/bin/Data/padding/" + std::string(100, 'p') + std::to_string(i), {});
    writer.Add("assets/bin/Data/globalgamemanagers", Filler(5000, 2));
    if (spec.marker) writer.Add("assets/vesk-game.txt", Bytes(spec.marker->begin(), spec.marker->end()));
    // The writer finishes while its stream is still open, and only then is the file closed.
    writer.Dispose();
    out.Close();
}

class ExpansionFileTest : public testing::ScratchTest {
protected:
    // Fills in only the expansion file's path and the app's build id, which is enough for Restamp;
    // HasConvertedGame reads streamingAssetsPath instead.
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
    // Unlike the missing .apk above, a missing .obb is opened, so it raises an error instead of
    // counting as not converted.
    BootState broken;
    broken.streamingAssetsPath = "jar:file://" + Path("missing.obb") + "!/assets";
    EXPECT_THROW(HasConvertedGame(broken), FileNotFoundError);
}

void PutLE(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An archive of one deflated entry: `text` followed by `zeros` zero bytes,
// which deflate to about a thousandth of their length.
Bytes DeflatedArchive(const std::string& name, const std::string& text, std::uint64_t zeros) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes deflated;
    std::uint32_t crc = crc32(0, nullptr, 0);
    Bytes chunk(text.begin(), text.end());
    std::uint64_t left = zeros;
    Bytes out(1 << 16);
    for (bool last = false; !last;) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, (1 << 20) - chunk.size()));
        chunk.resize(chunk.size() + take, 0);
        left -= take;
        last = left == 0;
        crc = crc32(crc, chunk.data(), static_cast<uInt>(chunk.size()));
        z.next_in = chunk.data();
        z.avail_in = static_cast<uInt>(chunk.size());
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            deflated.insert(deflated.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
        chunk.clear();
    }
    deflateEnd(&z);
    const std::uint64_t length = text.size() + zeros;
    auto fields = [&](Bytes& b) {  // version needed .. name length, shared by both records
        PutLE(b, 20, 2);
        PutLE(b, 0, 2);
        PutLE(b, 8, 2);
        PutLE(b, 0, 4);
        PutLE(b, crc, 4);
        PutLE(b, deflated.size(), 4);
        PutLE(b, length, 4);
        PutLE(b, name.size(), 2);
    };
    Bytes zip;
    PutLE(zip, 0x04034B50, 4);
    fields(zip);
    PutLE(zip, 0, 2);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), deflated.begin(), deflated.end());
    const std::size_t directory = zip.size();
    PutLE(zip, 0x02014B50, 4);
    PutLE(zip, 20, 2);
    fields(zip);
    zip.insert(zip.end(), 12, 0);  // extra and comment lengths, disk, attributes
    PutLE(zip, 0, 4);              // the local header's offset
    zip.insert(zip.end(), name.begin(), name.end());
    const std::size_t directoryEnd = zip.size();
    PutLE(zip, 0x06054B50, 4);
    PutLE(zip, 0, 4);
    PutLE(zip, 1, 2);
    PutLE(zip, 1, 2);
    PutLE(zip, directoryEnd - directory, 4);
    PutLE(zip, directory, 4);
    PutLE(zip, 0, 2);
    return zip;
}

TEST_F(ExpansionFileTest, AMarkerLongerThanAnyMarkerIsNotCurrent) {
    // A marker is a short text: one of more than 4 KiB, however it starts,
    // is not current, and is not read whole.
    const std::string marker = "4|1048576|2097152";
    const struct {
        std::uint64_t zeros;
        bool current;
    } cases[] = {{0, true}, {kMarkerLimit - marker.size(), true}, {kMarkerLimit - marker.size() + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zeros);
        core::WriteFile(Path("marker.obb"), DeflatedArchive("assets/vesk-game.txt", marker, c.zeros));
        EXPECT_EQ(MarkerIsCurrent(core::ZipArchive(Path("marker.obb"))), c.current);
    }
}

TEST_F(ExpansionFileTest, AMarkerThatInflatesToGigabytesTakesNoMemory) {
    // 256 MB of marker in a quarter of a megabyte: read whole, it would not
    // fit in the address space that the check runs in.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string obb = Path("bomb.obb");
    core::WriteFile(obb, DeflatedArchive("assets/vesk-game.txt", "4|1048576|2097152", std::uint64_t{256} << 20));
    ASSERT_LT(fs::file_size(obb), std::uintmax_t{1} << 20);
    EXPECT_FALSE(MarkerIsCurrent(core::ZipArchive(obb)));
    vesk::testing::ExpectInCappedChild(std::size_t{128} << 20, [&] { return !MarkerIsCurrent(core::ZipArchive(obb)); });
}

TEST_F(ExpansionFileTest, RestampRenamesTheBuildIdEntryInBothPlaces) {
    // With 3 MiB of data the two copies of the name lie megabytes apart. With 100 bytes the whole
    // archive is a few kilobytes, so a stretch read at the end can cover the local header too.
    for (std::size_t dataSize : {std::size_t{3 * 1048576}, std::size_t{100}}) {
        SCOPED_TRACE(dataSize);
        const std::string obb = Path("main.obb");
        WriteObb(obb, {.dataSize = dataSize});
        const Bytes before = core::ReadFile(obb);
        std::vector<core::ZipArchive::Entry> oldEntries;
        {
            // The scope closes the archive before Restamp writes to the same file.
            core::ZipArchive archive(obb);
            oldEntries = archive.Entries();
        }

        EXPECT_TRUE(Restamp(StateFor(obb)));

        const Bytes after = core::ReadFile(obb);
        ASSERT_EQ(after.size(), before.size());
        std::size_t changed = 0;
        for (std::size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
        // At most two names of 36 bytes may differ, 72 in all. These two ids give 60, and a higher
        // count would mean that other data was touched.
        EXPECT_LE(changed, 2 * kNewId.size());

        core::ZipArchive archive(obb);
        ASSERT_EQ(archive.Entries().size(), oldEntries.size());
        EXPECT_EQ(archive.Entries()[0].name, "assets/" + kNewId);
        // The entry is empty, and a zip checksum covers an entry's data but not its name, so
        // renaming leaves the checksum at 0 and nothing has to be computed again.
        EXPECT_EQ(archive.Entries()[0].size, 0);
        EXPECT_EQ(archive.Entries()[0].crc, 0u);
        for (std::size_t i = 1; i < oldEntries.size(); ++i) {
            EXPECT_EQ(archive.Entries()[i].name, oldEntries[i].name);
            EXPECT_EQ(archive.Entries()[i].crc, oldEntries[i].crc);
            EXPECT_EQ(archive.Entries()[i].size, oldEntries[i].size);
        }
        EXPECT_TRUE(MarkerIsCurrent(archive));
        archive.Close();

        // A second, independent reader goes over the result. Its error output is merged in, so a
        // failure shows the tool's own words.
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
    // Has a build id but no path, so the path alone is the reason for leaving the file untouched.
    BootState noObbPath;
    noObbPath.BuildId = kNewId;
    // An id of 37 characters cannot be written over one of 36 without moving the bytes behind it.
    // The id with other hyphens has the right length, but a 0 where the last hyphen belongs.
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
        // Written anew for each case, since each has its own spec. In the last case the state
        // points elsewhere, and this file must still stay as it is.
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
    // Each padding name has at least 125 characters, so its central record takes at least 46 + 125
    // = 171 bytes. 8000 of them make 1368000 bytes or more, which pushes the build id's record out
    // of the last 1048576.
    WriteObb(obb, {.dataSize = 10, .extraEmptyEntries = 8000});
    ASSERT_GT(core::ReadFile(obb).size(), std::size_t{1048576 + 8000 * 46});
    const Bytes before = core::ReadFile(obb);
    // Changing only the local header would leave the archive with two different names for one
    // entry, so the file must be refused whole.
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
    // Reads the device anew on each call, because the mounted location and the build id change
    // during the test.
    auto stateOf = [](const android::SimulatedDevice& device) {
        BootState state;
        state.streamingAssetsPath = device.Application().streamingAssetsPath;
        state.ObbPath = device.ObbPath();
        state.BuildId = device.Settings().buildId;
        return state;
    };
    {
        // The scope ends this device before CreateDevice updates the folder it runs on.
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
        // The file is still on the device but is not mounted, as it carries the old id. Restamp
        // finds it through ObbPath and not through the mounted location.
        EXPECT_TRUE(Restamp(stateOf(device)));
    }
    // A new device object plays the next start, which has to find the renamed entry and mount the
    // file.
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
    // Five letters hold two separate pairs, at 0 and 2, and the fifth is left over. Counting
    // overlapping pairs would give 4.
    EXPECT_EQ(ReplaceIn(runs, 0, 5, Bytes{'a', 'a'}, Bytes{'b', 'b'}), 2);
    EXPECT_EQ(ReplaceIn(runs, 10, 100, Bytes{'a'}, Bytes{'b'}), 0);
}

}  // namespace
}  // namespace vesk::boot
