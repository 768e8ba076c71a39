// Writes the seed folders of the serialized-file and type-tree fuzzers:
//   make_conversion_seeds SERIALIZED_DIR TYPETREE_DIR TYPETREES_TEXT
// Serialized-file seeds are small files of our own in the engine's layout;
// type-tree seeds are the default payload of every tree of the package's
// text, plus a few texts.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "conversion/serialized_file.h"
#include "conversion/type_tree_library.h"
#include "conversion/type_tree_serializer.h"
#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/errors.h"
#include "core/files.h"

using namespace vesk;
using namespace vesk::conversion;

namespace {

// A small format-22 file: three type records (one a script), three objects,
// a script reference, two externals, a reference type, user information.
Bytes SmallFile() {
    // The metadata is built apart from the file because the header needs its final size and the
    // data offset that follows from it.
    core::ByteWriter m;
    m.CString("2021.1.28f1");
    m.I32LE(5);
    m.U8(0);
    auto record = [&](std::int32_t classId) {
        // A record for class 114 is 16 bytes longer than the others; the id overwrites the first
        // four filler bytes.
        Bytes r(classId == 114 ? 39 : 23, 0x11);
        core::StoreU32LE(r.data(), static_cast<std::uint32_t>(classId));
        m.Append(r);
    };
    m.U32LE(3);
    record(28);
    record(114);
    record(48);
    const std::uint32_t sizes[] = {12, 5, 0};
    // Starts are relative to the data area and deliberately out of order: the objects cover bytes
    // 8 to 19, 0 to 4, and an empty range at 24, all within the 32 data bytes.
    const std::uint64_t starts[] = {8, 0, 24};
    m.U32LE(3);
    for (int i = 0; i < 3; ++i) {
        m.Align(4);
        // The ids come out as -3, 4 and 11, so a negative one is covered.
        m.I64LE(i * 7 - 3);
        m.U64LE(starts[i]);
        m.U32LE(sizes[i]);
        m.I32LE(i);
    }
    m.U32LE(1);
    m.I32LE(1);
    m.Align(4);
    m.U64LE(0x0102030405060708);
    m.U32LE(2);
    for (const char* path : {"sharedassets0.assets", "library/unity default resources"}) {
        m.CString("");
        m.Zeros(16);
        m.U32LE(3);
        m.CString(path);
    }
    m.U32LE(1);
    record(114);
    m.CString("info");

    // Metadata follows a 48-byte header and the data starts at the next multiple of 16: 100
    // metadata bytes end at 148, which rounds up to 160.
    std::uint32_t dataOffset = static_cast<std::uint32_t>((48 + m.Size() + 15) & ~std::size_t{15});
    Bytes file(dataOffset + 32, 0);
    // Header fields are big-endian, unlike the little-endian metadata; header bytes not set here
    // stay zero.
    core::StoreU32BE(file.data() + 8, 22);
    core::StoreU32BE(file.data() + 20, static_cast<std::uint32_t>(m.Size()));
    core::StoreU64BE(file.data() + 24, file.size());
    core::StoreU64BE(file.data() + 32, dataOffset);
    std::copy(m.Data().begin(), m.Data().end(), file.begin() + 48);
    // The factor is odd, so the 32 bytes all differ and a misplaced object shows up in its data;
    // byte 7 is 259 cut to 3.
    for (std::size_t i = 0; i < file.size() - dataOffset; ++i) file[dataOffset + i] = static_cast<std::uint8_t>(i * 37);
    return file;
}

void Write(const std::filesystem::path& dir, const std::string& name, ByteSpan bytes) {
    core::WriteFile((dir / name).string(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SERIALIZED_DIR TYPETREE_DIR TYPETREES_TEXT\n", argv[0]);
        return 2;
    }
    try {
        std::filesystem::path serialized = argv[1], typetrees = argv[2];
        std::filesystem::create_directories(serialized);
        std::filesystem::create_directories(typetrees);

        Bytes small = SmallFile();
        Write(serialized, "small", small);
        // This seed passes through the parser, so a SmallFile the parser rejects ends the run with
        // exit code 1.
        Write(serialized, "small-rebuilt", SerializedFile(small).Build("2020.3.48f1", 13));

        TypeTreeLibrary library(core::ReadTextFile(argv[3]));
        std::vector<std::string> keys = library.Keys();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // stoi stops at the space, so "48 old" gives 48.
            std::int32_t id = std::stoi(keys[i]);
            const TypeNode& tree = keys[i].ends_with(" old") ? library.Old(id) : library.New(id);
            // Zero selects the fuzzer's payload mode and the next two bytes hold the key's index,
            // low byte first: 300 becomes 2C 01. The fuzzer looks the index up in its own Keys(),
            // so the seeds fit only the text they were made from.
            Bytes seed = {0, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
            Bytes payload = TypeTreeSerializer::Write(tree, TypeTreeSerializer::Default(tree));
            seed.insert(seed.end(), payload.begin(), payload.end());
            std::string name = keys[i];
            for (char& c : name) c = c == ' ' ? '-' : c;
            Write(typetrees, "payload-" + name, seed);
        }
        // The leading 1 selects the fuzzer's text mode; the mixed line endings are part of the
        // seed.
        const std::string text =
            "\x01#5 old\r\n0\tBase\tBase\t0\n1\tvector\tv\t0\n2\tArray\tArray\t16384\n3\tint\tsize\t0\n"
            "3\tpair\tdata\t0\n4\tstring\tfirst\t0\n4\tFileSize\tsecond\t16384\n1\tbool\tb\t16384\n"
            "#5 new\n0\tBase\tBase\t0\n1\tfloat\tf\t0\n";
        Write(typetrees, "text", ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_conversion_seeds: %s\n", FullText(e).c_str());
        return 1;
    }
}
