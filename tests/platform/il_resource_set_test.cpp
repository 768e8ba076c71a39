// Resource sets made by resgen and by the runtime's ResourceWriter read
// back with the names, order and values that the runtime itself reads.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "core/errors.h"
#include "core/files.h"
#include "il_test_util.h"
#include "platform/il/resource_set.h"
#include "support/capped_child.h"

namespace vesk::il {
namespace {

// The dash goes in front of each byte but the first, so {1, 2, 255} gives "01-02-FF" and an empty
// array gives "". The buffer holds the longest piece: a dash, two digits and the terminator.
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
    // Booleans arrive in the integer member; the words are spelt with capitals because .NET prints
    // them so.
    case ResourceValueKind::Boolean: s << "Boolean " << (v.integer ? "True" : "False"); break;
    case ResourceValueKind::Double: s << "Double " << v.real; break;
    case ResourceValueKind::Single: s << "Single " << v.real; break;
    case ResourceValueKind::Char: s << "Char " << static_cast<char>(v.integer); break;
    // The type name is cut at its first comma, so "A.B, Lib" shows as "A.B". Without a comma find
    // gives npos, and substr then keeps the whole name.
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
        // Entries are joined in the order the reader returns them, so one string comparison checks
        // names, values and order together.
        for (const auto& e : ReadResourceSet(core::ReadFile(path))) ours += Show(e) + "\n";
        EXPECT_EQ(ours, runtime.output) << file;
    }
    auto entries = ReadResourceSet(core::ReadFile(test::FixturePath("Strings.resources")));
    ASSERT_EQ(entries.size(), 3u);
    // The flag is needed because the loop's checks would pass silently if no entry had this name.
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
    // An empty input, the four magic bytes with nothing after them, and a set cut inside its first
    // 40 bytes.
    std::vector<Bytes> bad = {{}, {0xCE, 0xCA, 0xEF, 0xBE}, Bytes(good.begin(), good.begin() + 40)};
    Bytes wrongMagic = good;
    wrongMagic[0] = 0;
    bad.push_back(wrongMagic);
    for (const Bytes& b : bad) EXPECT_THROW(ReadResourceSet(b), InvalidDataError);
    // Every truncation is either still whole or an error, never a crash.
    for (std::size_t cut = 0; cut < good.size(); cut += 7) {
        try {
            // InvalidDataError is the one exception accepted here; another type would escape the
            // loop and fail the test.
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


void Put(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Put7Bit(Bytes& out, std::uint32_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<std::uint8_t>(v | 0x80));
    out.push_back(static_cast<std::uint8_t>(v));
}

// A version 2 set laid out by hand: each entry names the index of its
// value in `values`, which lie in the data section in that order (each
// value's bytes begin with its type code). With `oneName`, every entry
// points at the first entry's name.
struct Layout {
    std::vector<std::string> types;
    std::vector<std::pair<std::string, std::size_t>> entries;
    std::vector<Bytes> values;
    bool oneName = false;
};

Bytes Lay(const Layout& l) {
    Bytes set;
    Put(set, 0xBEEFCACE, 4);
    Put(set, 1, 4);
    Put(set, 0, 4);  // no reader or set type names
    Put(set, 2, 4);
    Put(set, l.entries.size(), 4);
    Put(set, l.types.size(), 4);
    for (const std::string& t : l.types) {
        Put7Bit(set, static_cast<std::uint32_t>(t.size()));
        set.insert(set.end(), t.begin(), t.end());
    }
    while (set.size() % 8) set.push_back('P');
    for (std::size_t i = 0; i < l.entries.size(); ++i) Put(set, i, 4);  // hashes, never checked
    std::vector<std::size_t> valueAt;
    std::size_t dataLength = 0;
    for (const Bytes& v : l.values) {
        valueAt.push_back(dataLength);
        dataLength += v.size();
    }
    Bytes names;
    std::vector<std::size_t> nameAt;
    for (const auto& [name, value] : l.entries) {
        nameAt.push_back(l.oneName && !nameAt.empty() ? nameAt.front() : names.size());
        if (l.oneName && nameAt.size() > 1) continue;
        Put7Bit(names, static_cast<std::uint32_t>(2 * name.size()));
        for (char c : name) Put(names, static_cast<std::uint8_t>(c), 2);
        Put(names, valueAt.at(value), 4);
    }
    for (std::size_t at : nameAt) Put(set, at, 4);
    Put(set, set.size() + 4 + names.size(), 4);
    set.insert(set.end(), names.begin(), names.end());
    for (const Bytes& v : l.values) set.insert(set.end(), v.begin(), v.end());
    return set;
}

Bytes ByteArrayValue(std::size_t length, std::uint8_t fill) {
    Bytes v{0x20};
    Put(v, length, 4);
    v.insert(v.end(), length, fill);
    return v;
}

TEST(IlResourceSet, EachValueEndsWhereTheNextInTheDataBegins) {
    // Entries listed in another order than their values lie; values of the
    // set's own types run to the next value's start, or to the end.
    Layout l;
    l.types = {"My.Type, My"};
    l.values = {{0x40, 1, 2, 3}, {0x01, 2, 'h', 'i'}, {0x40, 4, 5}, ByteArrayValue(2, 9)};
    l.entries = {{"d", 3}, {"c", 2}, {"a", 0}, {"b", 1}};
    std::vector<std::string> shown;
    for (const auto& e : ReadResourceSet(Lay(l))) shown.push_back(e.name + "=" + Hex(e.value.bytes) + e.value.text);
    EXPECT_EQ(shown, (std::vector<std::string>{"d=09-09", "c=04-05", "a=01-02-03", "b=hi"}));
}

TEST(IlResourceSet, EntriesThatShareBytesAreMalformed) {
    // The runtime's writer gives every entry its own name and value; two
    // entries at one value or one name would have the reader copy those
    // bytes once per entry.
    Layout sharedValue;
    sharedValue.values = {ByteArrayValue(3, 1)};
    sharedValue.entries = {{"a", 0}, {"b", 0}};
    Layout sharedName;
    sharedName.values = {ByteArrayValue(3, 1), ByteArrayValue(3, 2)};
    sharedName.entries = {{"a", 0}, {"b", 1}};
    sharedName.oneName = true;
    for (const Layout& l : {sharedValue, sharedName}) EXPECT_THROW(ReadResourceSet(Lay(l)), InvalidDataError);
}

TEST(IlResourceSet, ManyEntriesOfOneValueTakeNoMemory) {
    // 20,000 entries of one 100 KB value: read once per entry, 2 GB. Refused
    // in an address space a small fraction of that.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Layout l;
    l.values = {ByteArrayValue(100000, 7)};
    for (int i = 0; i < 20000; ++i) l.entries.emplace_back(std::to_string(i), 0);
    const Bytes set = Lay(l);
    auto refused = [&] { return testing::FailsWith<InvalidDataError>([&] { ReadResourceSet(set); }); };
    EXPECT_TRUE(refused());
    testing::ExpectInCappedChild(std::size_t{256} << 20, refused);
}

}  // namespace
}  // namespace vesk::il
