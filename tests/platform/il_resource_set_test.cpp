// Resource sets made by resgen and by the runtime's ResourceWriter read
// back with the names, order and values that the runtime itself reads.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "core/errors.h"
#include "core/files.h"
#include "il_test_util.h"
#include "platform/il/resource_set.h"

namespace vesk::il {
namespace {

std::string Hex(const Bytes& b) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? "-%02X" : "%02X", b[i]);
        out += buf;
    }
    return out;
}

// The lines the runtime's dump prints for the same entries.
std::string Show(const ResourceEntry& e) {
    const ResourceValue& v = e.value;
    std::ostringstream s;
    s << e.name << "=";
    switch (v.kind) {
    case ResourceValueKind::Null: s << "null"; break;
    case ResourceValueKind::String: s << "String " << v.text; break;
    case ResourceValueKind::ByteArray: s << "bytes " << Hex(v.bytes); break;
    case ResourceValueKind::Stream: s << "stream " << Hex(v.bytes); break;
    case ResourceValueKind::Int32: s << "Int32 " << v.integer; break;
    case ResourceValueKind::Int64: s << "Int64 " << v.integer; break;
    case ResourceValueKind::Boolean: s << "Boolean " << (v.integer ? "True" : "False"); break;
    case ResourceValueKind::Double: s << "Double " << v.real; break;
    case ResourceValueKind::Single: s << "Single " << v.real; break;
    case ResourceValueKind::Char: s << "Char " << static_cast<char>(v.integer); break;
    case ResourceValueKind::Serialized: s << "serialized " << v.typeName.substr(0, v.typeName.find(',')); break;
    default: s << "kind " << static_cast<int>(v.kind); break;
    }
    return s.str();
}

TEST(IlResourceSet, ReadsWhatTheRuntimeReads) {
    for (const char* file : {"Strings.resources", "Written.resources"}) {
        std::string path = test::FixturePath(file);
        test::RunResult runtime = test::Run("mono " + test::Quote(test::FixturePath("ResourceDump.exe")) + " read " + test::Quote(path));
        ASSERT_EQ(runtime.exitCode, 0) << runtime.output;
        std::string ours;
        for (const auto& e : ReadResourceSet(core::ReadFile(path))) ours += Show(e) + "\n";
        EXPECT_EQ(ours, runtime.output) << file;
    }
    auto entries = ReadResourceSet(core::ReadFile(test::FixturePath("Strings.resources")));
    ASSERT_EQ(entries.size(), 3u);
    bool payload = false;
    for (const auto& e : entries)
        if (e.name == "Payload") {
            payload = true;
            EXPECT_EQ(e.value.kind, ResourceValueKind::ByteArray);
            EXPECT_EQ(e.value.bytes, (Bytes{1, 2, 3, 4, 5}));
        }
    EXPECT_TRUE(payload);
}

TEST(IlResourceSet, MalformedSetsGiveInvalidData) {
    Bytes good = core::ReadFile(test::FixturePath("Written.resources"));
    std::vector<Bytes> bad = {{}, {0xCE, 0xCA, 0xEF, 0xBE}, Bytes(good.begin(), good.begin() + 40)};
    Bytes wrongMagic = good;
    wrongMagic[0] = 0;
    bad.push_back(wrongMagic);
    for (const Bytes& b : bad) EXPECT_THROW(ReadResourceSet(b), InvalidDataError);
    // Every truncation is either still whole or an error, never a crash.
    for (std::size_t cut = 0; cut < good.size(); cut += 7) {
        try {
            ReadResourceSet(ByteSpan(good).first(cut));
        } catch (const InvalidDataError&) {
        }
    }
}

// A value's type code comes from the file as a 7-bit encoded number; read
// as a signed code it can be negative. The kept input has the code
// 0x80000000; the others are its neighbours below and around the type table.
TEST(IlResourceSet, TypeCodesOutsideTheTypeTableAreMalformed) {
    const Bytes kept = core::ReadFile(VESK_SOURCE_DIR "/fuzz/seeds/il_resource_set/negative_type_code.resources");
    EXPECT_THROW(ReadResourceSet(kept), InvalidDataError);
    const std::vector<Bytes> codes = {
        {0xFF, 0xFF, 0xFF, 0xFF, 0x0F},  // -1
        {0xC0, 0x80, 0x80, 0x80, 0x08},  // 0x80000040: minus 0x40 is the smallest int
        {0x11},                          // between the fixed kinds and the arrays
        {0x3F},                          // just below the type table
        {0x40},                          // the table's first slot, in a set without types
    };
    for (const Bytes& code : codes) {
        Bytes set(kept.begin(), kept.end() - 5);
        set.insert(set.end(), code.begin(), code.end());
        EXPECT_THROW(ReadResourceSet(set), InvalidDataError) << Hex(code);
    }
}

}  // namespace
}  // namespace vesk::il
