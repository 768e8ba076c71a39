// Writing: an unchanged module keeps every row, heap and body; the written
// fixture runs under Mono exactly as the original does.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "core/byte_reader.h"

#include "core/errors.h"
#include "core/files.h"
#include "il_test_util.h"
#include "platform/il/module.h"
#include "platform/il/module_writer.h"

namespace vesk::il {
namespace {

// Runs the image from a scratch folder and deletes the folder before returning. The exit code is
// the first line of the result, so comparing two results compares exit codes as well as output.
std::string RunExe(const Bytes& image, const std::string& tag) {
    std::string dir = test::TempFolder(tag);
    std::string path = dir + "/Features.exe";
    core::WriteFile(path, image);
    test::RunResult r = test::Run("mono " + test::Quote(path));
    std::filesystem::remove_all(dir);
    return "exit " + std::to_string(r.exitCode) + "\n" + r.output;
}

// Columns that hold RVAs or offsets into the new PE, which a rewrite moves.
bool Moves(Table t, int column) {
    // Column 0 is the RVA in MethodDef and FieldRVA, and the offset into the resource data in
    // ManifestResource.
    return column == 0 && (t == Table::MethodDef || t == Table::FieldRVA || t == Table::ManifestResource);
}

// Compares the tables cell by cell, leaving out the columns that Moves names. A failed ASSERT
// leaves this helper but not the test that called it, so later checks there still run.
void ExpectSameMetadata(const Module& a, const Module& b) {
    for (int t = 0; t < kTableCount; ++t) {
        auto table = static_cast<Table>(t);
        // The row counts must agree first, since the loop below uses a's count to index b as well.
        ASSERT_EQ(a.Meta().Rows(table), b.Meta().Rows(table)) << TableName(table);
        int columns = static_cast<int>(TableColumns(table).size());
        // Metadata rows are numbered from 1, so the loop includes the last number.
        for (std::uint32_t r = 1; r <= a.Meta().Rows(table); ++r)
            for (int c = 0; c < columns; ++c)
                if (!Moves(table, c)) {
                    ASSERT_EQ(a.Meta().Get(table, r, c), b.Meta().Get(table, r, c)) << TableName(table) << " row " << r;
                }
    }
    // Heaps are compared by size here. Their offsets are covered by the cells above, which hold
    // the same heap indices in both modules.
    EXPECT_EQ(a.Meta().strings.Size(), b.Meta().strings.Size());
    EXPECT_EQ(a.Meta().blobs.Size(), b.Meta().blobs.Size());
    EXPECT_EQ(a.Meta().userStrings.Size(), b.Meta().userStrings.Size());
    EXPECT_EQ(a.Meta().guids.Size(), b.Meta().guids.Size());
}

// Pairs methods by row number and takes the count from a, so it belongs after ExpectSameMetadata,
// which compares the row counts.
void ExpectSameBodies(const Module& a, const Module& b) {
    for (std::uint32_t rid = 1; rid <= a.Meta().Rows(Table::MethodDef); ++rid) {
        std::uint32_t ra = a.Meta().Get(Table::MethodDef, rid, 0), rb = b.Meta().Get(Table::MethodDef, rid, 0);
        // An RVA of 0 means a method without a body, such as an abstract one. Both modules must
        // agree on that before the row is skipped.
        ASSERT_EQ(ra == 0, rb == 0);
        if (!ra) continue;
        ByteSpan x = a.Pe().From(ra), y = b.Pe().From(rb);
        // The spans start at the body's header, and BodyExtent tells how many bytes belong to it.
        // Equal extents are asserted before the bytes are compared over that length.
        std::size_t n = BodyExtent(x);
        ASSERT_EQ(n, BodyExtent(y));
        EXPECT_TRUE(std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin())) << "method " << rid;
        // Fat bodies stay 4-aligned.
        if ((x[0] & 3) == 3) {
            // The low two bits of the first header byte are 3 for a fat header, which the format
            // requires to start on a 4-byte boundary. Tiny bodies have no such rule.
            EXPECT_EQ(rb % 4, 0u);
        }
    }
}

TEST(IlWriter, UnchangedModuleKeepsRowsHeapsBodiesAndData) {
    Bytes image = test::ReadFixture("Features.exe");
    // The first round writes with bodies that this test has not asked for; the second calls Body()
    // on each method that has one before writing. Both must give back the same bodies.
    for (bool decodeBodies : {false, true}) {
        auto module = Module::Read(Share(image));
        if (decodeBodies)
            for (auto& m : module->MethodStore())
                if (m->HasBody()) m->Body();
        std::vector<std::string> diagnostics;
        WriterOptions options;
        options.diagnostics = [&](const std::string& d) { diagnostics.push_back(d); };
        Bytes out = module->Write(options);
        auto written = Module::Read(Share(out));
        // The comparison uses a fresh reading of the input, so it does not depend on what decoding
        // or writing did to module.
        auto original = Module::Read(Share(image));
        ExpectSameMetadata(*original, *written);
        ExpectSameBodies(*original, *written);
        for (const auto& row : written->FieldRvaRows()) {
            EXPECT_EQ(row.rva % 8, 0u);
            // The data's address may change, so the check follows the row to its field and
            // compares the bytes found there.
            EXPECT_EQ(written->FieldAt(row.field)->InitialValue(), original->FieldAt(row.field)->InitialValue());
        }
        EXPECT_EQ(*written->FindResource("greeting.txt")->data, *original->FindResource("greeting.txt")->data);
        // The native entry point may move, so the test asks just whether there is one. The managed
        // entry point on the next line is a token, not an address, and must be identical.
        EXPECT_EQ(written->Pe().EntryPointRva() != 0, original->Pe().EntryPointRva() != 0);
        EXPECT_EQ(written->Pe().Cli().entryPoint, original->Pe().Cli().entryPoint);
        EXPECT_TRUE(diagnostics.empty());
        // Writing the written image again gives the same bytes.
        EXPECT_EQ(written->Write(), out);
    }
}

TEST(IlWriter, UncompressedTablesStreamStaysUncompressed) {
    // The same tables under the stream name of uncompressed metadata.
    Bytes image = test::ReadFixture("Features.exe");
    auto original = Module::Read(Share(image));
    std::uint32_t root = 0;
    // The CLI header gives the metadata's RVA, while the search below works on file bytes, so the
    // address is turned into a file offset first.
    ASSERT_TRUE(original->Pe().RvaToOffset(original->Pe().Cli().metadata.rva, root));
    // The explicit length keeps the zero byte in the marker; built from the literal alone, the
    // string would end after "#~".
    std::string marker("#~\0", 3);
    auto at = std::search(image.begin() + root, image.end(), marker.begin(), marker.end());
    ASSERT_NE(at, image.end());
    // "#~" becomes "#-" in place. The name keeps its length, so no offset in the metadata has to
    // change.
    at[1] = '-';
    auto module = Module::Read(Share(image));
    EXPECT_TRUE(module->Meta().uncompressed);
    Bytes out = module->Write();
    auto written = Module::Read(Share(out));
    EXPECT_TRUE(written->Meta().uncompressed);
    ExpectSameMetadata(*original, *written);
    EXPECT_EQ(RunExe(out, "uncompressed"), RunExe(test::ReadFixture("Features.exe"), "compressed"));
}

TEST(IlWriter, DiagnosticsAreDiscardedReportedOrRaised) {
    // Win32 resources said to lie outside every section cannot be carried over.
    Bytes image = test::ReadFixture("Features.exe");
    // The dword at 0x3C is the offset of the PE signature. Adding 24 skips the signature (4) and
    // the file header (20), 96 reaches the data directories of a 32-bit optional header, and 2 * 8
    // selects the third entry, the resources. A 64-bit header would need 112 in place of 96.
    std::size_t directory = static_cast<std::size_t>(core::LoadU32LE(image.data() + 0x3C)) + 24 + 96 + 2 * 8;
    core::StoreU32LE(image.data() + directory, 0x7FFF0000);
    auto module = Module::Read(Share(image));
    // With default options the write succeeds and the resource directory of the result is empty.
    EXPECT_EQ(Module::Read(Share(module->Write()))->Pe().Directory(2).rva, 0u);
    std::vector<std::string> seen;
    WriterOptions reported;
    reported.diagnostics = [&](const std::string& d) { seen.push_back(d); };
    module->Write(reported);
    // Comparing the whole vector also shows that the message is reported once.
    EXPECT_EQ(seen, std::vector<std::string>{"Win32 resources outside the image are dropped"});
    WriterOptions raised;
    raised.raiseDiagnostics = true;
    try {
        module->Write(raised);
        // Reached when Write returns normally; without this line a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "the diagnostic was not raised";
    } catch (const InvalidDataError& e) {
        EXPECT_EQ(e.Message(), "The image cannot be written whole: Win32 resources outside the image are dropped.");
    }
}

// Gives a static field initial data of its own, as a patch does: the new
// FieldRVA row comes after the rows of fields declared later.
void GiveInitialData(Module& module, FieldDef& field, const Bytes& data) {
    Metadata& meta = module.Meta();
    meta.Set(Table::Field, field.Rid(), 0, meta.Get(Table::Field, field.Rid(), 0) | 0x0100);
    meta.AddRow(Table::FieldRVA, {0, field.Rid()});
    field.SetInitialValue(data);
}

// The fixture with its two FieldRVA rows swapped in the bytes: each row
// still names its own field's data, but the rows are out of field order.
Bytes WithFieldRvaRowsSwapped(const Bytes& image) {
    auto module = Module::Read(Share(image));
    auto rowBytes = [](FieldRvaRow row) {
        Bytes b(6);  // the RVA, then a two-byte Field index
        core::StoreU32LE(b.data(), row.rva);
        core::StoreU16LE(b.data() + 4, static_cast<std::uint16_t>(row.field));
        return b;
    };
    Bytes first = rowBytes(module->FieldRvaAt(1)), second = rowBytes(module->FieldRvaAt(2));
    Bytes inOrder = first, swapped = second;
    inOrder.insert(inOrder.end(), second.begin(), second.end());
    swapped.insert(swapped.end(), first.begin(), first.end());
    Bytes out = image;
    auto at = std::search(out.begin(), out.end(), inOrder.begin(), inOrder.end());
    if (at == out.end() || std::search(at + 1, out.end(), inOrder.begin(), inOrder.end()) != out.end()) {
        ADD_FAILURE() << "the FieldRVA rows' bytes are not found once";
        return out;
    }
    std::copy(swapped.begin(), swapped.end(), at);
    return out;
}

TEST(IlWriter, EachFieldKeepsItsOwnInitialDataWhenFieldRvaRowsAreReordered) {
    const Bytes fixture = test::ReadFixture("ArrayData.exe");
    const Bytes swapped = WithFieldRvaRowsSwapped(fixture);
    const Bytes seed{0x87, 0xD6, 0x12, 0x00};  // 1234567
    const std::string arrays = "primes 2,3,5,7,11,13,17,19\nsquares 1,4,9,16,25,36,49,64,81,100\n";
    struct Case {
        const char* name;
        const Bytes& image;
        bool giveSeed;  // adding its row makes the writer sort the table
    };
    const Case cases[] = {
        {"a field declared first given data", fixture, true},
        {"rows out of field order, written as they are", swapped, false},
        {"rows out of field order, and a field given data", swapped, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto module = Module::Read(Share(c.image));
        ASSERT_EQ(module->FieldRvaRows().size(), 2u);
        // Each field's data as the input holds it, by field.
        std::map<std::uint32_t, Bytes> expected;
        for (const FieldRvaRow& row : module->FieldRvaRows()) {
            ASSERT_TRUE(module->FieldAt(row.field)->InitialValue());
            expected[row.field] = *module->FieldAt(row.field)->InitialValue();
        }
        FieldDef* seedField = module->FindType("Fixtures.Data.Program")->Fields()[0];
        ASSERT_EQ(seedField->Name(), "Seed");
        if (c.giveSeed) {
            GiveInitialData(*module, *seedField, seed);
            expected[seedField->Rid()] = seed;
        }
        Bytes out = module->Write();
        auto written = Module::Read(Share(out));
        const std::vector<FieldRvaRow> rows = written->FieldRvaRows();
        ASSERT_EQ(rows.size(), expected.size());
        std::set<std::uint32_t> fields;
        std::vector<std::uint32_t> order;
        for (const FieldRvaRow& row : rows) {
            ASSERT_TRUE(expected.count(row.field)) << "row of field " << row.field;
            fields.insert(row.field);
            order.push_back(row.field);
            const Bytes& want = expected[row.field];
            ByteSpan got = written->ReadAtRva(row.rva, static_cast<std::uint32_t>(want.size()));
            EXPECT_EQ(Bytes(got.begin(), got.end()), want) << "data of field " << row.field;
        }
        EXPECT_EQ(fields.size(), expected.size());
        // Rows are sorted only where some were added; an image is otherwise
        // written with its rows as they came.
        EXPECT_EQ(std::is_sorted(order.begin(), order.end()), c.giveSeed);
        if (c.giveSeed) {
            EXPECT_EQ(RunExe(out, "field-data"), "exit 0\nseed 1234567\n" + arrays);
        }
    }
}

// Runs a fixture program from a folder of its own, with arguments.
std::string RunIn(const std::string& dir, const std::string& exe, const std::string& arguments) {
    // The exe path is quoted here, but the arguments go in as they are, so the caller quotes what
    // needs it.
    test::RunResult r = test::Run("mono " + test::Quote(dir + "/" + exe) + " " + arguments);
    return "exit " + std::to_string(r.exitCode) + "\n" + r.output;
}

TEST(IlWriter, WrittenFixturesRunWithTheSameOutput) {
    struct Case {
        const char* program;
        const char* library;  // written too, and loaded by the program
        std::string arguments;
        const char* mustPrint;
    };
    const Case cases[] = {
        {"Features.exe", nullptr, "", "resource Hello from an embedded resource."},
        {"Features64.exe", nullptr, "", "resource Hello from an embedded resource."},
        {"Target.exe", nullptr, "", "spin 2064"},
        {"ResourceDump.exe", nullptr, "read " + test::Quote(test::FixturePath("Written.resources")), "bundle=bytes 00-01-02-FA-FF"},
        // The lister, itself written, lists the written bridge library.
        {"Lister.exe", "Bridge.dll", "Bridge.dll", "Hooks"},
    };
    for (const auto& c : cases) {
        // "before" receives the fixtures as built and "after" the rewritten ones, under the same
        // file names, so the two runs differ in the images they load.
        std::string before = test::TempFolder("before"), after = test::TempFolder("after");
        // Target.exe is put beside every program. When it is itself the program it is written
        // twice with the same result; a null library is skipped.
        for (const char* name : {c.program, c.library, "Target.exe"}) {
            if (!name) continue;
            Bytes image = test::ReadFixture(name);
            core::WriteFile(before + "/" + name, image);
            auto module = Module::Read(Share(image));
            Bytes out = module->Write();
            EXPECT_EQ(Module::Read(Share(out))->Pe().Is64(), module->Pe().Is64()) << name;
            core::WriteFile(after + "/" + name, out);
        }
        // With a library, the argument is a bare file name that must point into the folder of the
        // run: "Bridge.dll" becomes the quoted path of the copy in "after". Otherwise the
        // arguments are the same for both runs.
        std::string arguments = c.library ? test::Quote(after + "/" + c.arguments) : c.arguments;
        std::string beforeArguments = c.library ? test::Quote(before + "/" + c.arguments) : c.arguments;
        std::string expected = RunIn(before, c.program, beforeArguments);
        // Two runs that fail alike would still compare equal, so the unmodified program must first
        // be seen to print its expected text.
        EXPECT_NE(expected.find(c.mustPrint), std::string::npos) << c.program << "\n" << expected;
        std::string got = RunIn(after, c.program, arguments);
        EXPECT_EQ(got, expected) << c.program;
        std::filesystem::remove_all(before);
        std::filesystem::remove_all(after);
    }
    // Confirms that the fixture really is 64-bit; otherwise the Is64 comparison above would not
    // cover that format.
    EXPECT_TRUE(Module::Read(Share(test::ReadFixture("Features64.exe")))->Pe().Is64());
}

// Leaves of a Win32 resource tree: the path of ids to each, and its data.
void ResourceLeaves(const PeImage& pe, std::uint32_t dir, std::string path, std::map<std::string, Bytes>& out, int depth = 0) {
    // Directory offsets in the tree count from the start of the resource directory, so one span
    // from its RVA serves each level of the recursion.
    DataDirectory root = pe.Directory(2);
    ByteSpan tree = pe.From(root.rva);
    // The usual tree has three levels: type, name and language. The limit also ends the recursion
    // if directories point back at each other.
    ASSERT_LT(depth, 4);
    ASSERT_LE(dir + 16, tree.size());
    // A directory header is 16 bytes, with the count of named entries at 12 and of numbered
    // entries at 14. The 8-byte entries of both kinds follow in one array.
    std::uint32_t count = std::uint32_t(core::LoadU16LE(&tree[dir + 12])) + core::LoadU16LE(&tree[dir + 14]);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t e = dir + 16 + std::size_t(i) * 8;
        std::string here = path + "/" + std::to_string(core::LoadU32LE(&tree[e]));
        std::uint32_t target = core::LoadU32LE(&tree[e + 4]);
        // A set high bit marks a subdirectory, and the other 31 bits are its offset in the tree.
        // Otherwise the target is the offset of a data entry.
        if (target & 0x80000000) {
            ResourceLeaves(pe, target & 0x7FFFFFFF, here, out, depth + 1);
        } else {
            // The data entry lies at an offset in the tree, but the address it holds is an RVA, so
            // the bytes are fetched through the image and not from the tree span.
            std::uint32_t rva = core::LoadU32LE(&tree[target]), size = core::LoadU32LE(&tree[target + 4]);
            ByteSpan data = pe.At(rva, size);
            out[here] = Bytes(data.begin(), data.end());
        }
    }
}

TEST(IlWriter, Win32ResourcesAndTheEntryStubAreLaidOutAnew) {
    Bytes image = test::ReadFixture("Features.exe");
    auto module = Module::Read(Share(image));
    Bytes out = module->Write();
    auto written = Module::Read(Share(out));
    const PeImage& pe = written->Pe();
    // The input must have resources, or two empty maps would compare equal below.
    ASSERT_NE(module->Pe().Directory(2).rva, 0u);
    std::map<std::string, Bytes> before, after;
    ResourceLeaves(module->Pe(), 0, "", before);
    ResourceLeaves(pe, 0, "", after);
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(before, after);

    // The entry stub jumps through the import address table, and the one
    // relocation of the image fixes the stub's absolute address.
    ByteSpan stub = pe.At(pe.EntryPointRva(), 6);
    // FF 25 is an x86 indirect jump; the four bytes after it are the absolute address of the slot
    // that holds the target.
    EXPECT_EQ(stub[0], 0xFF);
    EXPECT_EQ(stub[1], 0x25);
    // Directory 12 is the import address table. The operand is absolute, hence the image base
    // added to the RVA.
    EXPECT_EQ(core::LoadU32LE(&stub[2]), pe.ImageBase() + pe.Directory(12).rva);
    ByteSpan reloc = pe.At(pe.Directory(5).rva, pe.Directory(5).size);
    // One relocation block: an 8-byte header with page and size, then two 2-byte entries.
    ASSERT_EQ(reloc.size(), 12u);
    std::uint32_t page = core::LoadU32LE(&reloc[0]);
    std::uint16_t entry = core::LoadU16LE(&reloc[8]);
    // The top four bits are the kind, and 3 means a full 32-bit address. The low twelve are the
    // offset in the page.
    EXPECT_EQ(entry >> 12, 3);
    // The address to be fixed follows the two opcode bytes, hence the 2.
    EXPECT_EQ(page + (entry & 0xFFF), pe.EntryPointRva() + 2);
    // The import table names mscoree's entry point.
    ByteSpan imports = pe.At(pe.Directory(1).rva, 20);
    // Offset 12 of an import descriptor holds the RVA of the library's name, a zero-terminated
    // string.
    ByteSpan dll = pe.From(core::LoadU32LE(&imports[12]));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dll.data())), "mscoree.dll");

    // A 64-bit image has no stub and no relocations.
    auto wide = Module::Read(Share(Module::Read(Share(test::ReadFixture("Features64.exe")))->Write()));
    EXPECT_EQ(wide->Pe().EntryPointRva(), 0u);
    EXPECT_EQ(wide->Pe().Directory(5).rva, 0u);
}

TEST(IlWriter, ChangedBodiesAndResourcesAreWrittenAnew) {
    Bytes image = test::ReadFixture("Features.exe");
    auto module = Module::Read(Share(image));
    // A changed string: the user-string heap grows, old offsets stay.
    std::uint32_t heapBefore = module->Meta().userStrings.Size();
    TypeDef* program = module->FindType("Fixtures.Il.Program");
    for (MethodDef* m : program->Methods())
        if (m->Name() == "Main")
            for (Instruction* in : m->Body().instructions)
                if (in->code == Code::Ldstr && in->Text() == "closure ") in->SetText("closure (changed) ");
    // Rows are removed by index, and the empty list expected below shows that this was the one
    // resource.
    module->RemoveResource(0);
    Bytes out = module->Write();
    auto written = Module::Read(Share(out));
    EXPECT_GT(written->Meta().userStrings.Size(), heapBefore);
    EXPECT_TRUE(written->Resources().empty());
    std::string output = RunExe(out, "changed");
    // The number after the text is computed by the program, so the edited method still runs and
    // not just its string has survived.
    EXPECT_NE(output.find("closure (changed) 14"), std::string::npos) << output;
    // The resource is gone, so the program fails where it reads it.
    EXPECT_EQ(output.find("resource Hello"), std::string::npos);
}

}  // namespace
}  // namespace vesk::il
