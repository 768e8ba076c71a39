// Type-tree text, the value serializer and reshaping between two trees.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conversion/type_tree_library.h"
#include "conversion/type_tree_serializer.h"
#include "core/errors.h"
#include "expect_error.h"
#include "support/capped_child.h"

namespace vesk::conversion {
namespace {

using S = TypeTreeSerializer;
using testing::ExpectError;

// One-line rendering of a tree, to compare parses.
std::string Shape(const TypeNode& node) {
    // A comma follows each child, the last one too, so an int m_A with flags 16384 shows as
    // "int:m_A:16384()," inside its parent. Type, name, flags, nesting and child order all reach
    // the string, so a change in one of them changes it.
    std::string s = node.Type + ":" + node.Name + ":" + std::to_string(node.Flags) + "(";
    for (const TypeNode& c : node.Children) s += Shape(c) + ",";
    return s + ")";
}

// A tree from node lines only ("depth type name flags", spaces for tabs).
TypeNode Tree(const std::string& lines) {
    // The nodes go under the key "1 old", which is why Old(1) fetches them below.
    std::string text = "#1 old\n";
    // Since each space turns into a tab, a type with a space in it, such as "unsigned int", cannot
    // be written in this shorthand; it would split into two fields.
    for (char c : lines) text += c == ' ' ? '\t' : c == '|' ? '\n' : c;
    TypeTreeLibrary library(text);
    // The library is local to this function, so the tree has to be returned by value to outlive
    // it.
    return library.Old(1);
}

TEST(TypeTreeLibrary, CrlfAndBlankLinesParseLikeLf) {
    // One blank line sits between two nodes of the same tree, so a blank line must be skipped and
    // must not close the tree.
    const std::string lf = "#5 old\n0\tBase\tBase\t0\n1\tint\tm_A\t16384\n\n1\tvector\tm_B\t0\n2\tArray\tArray\t16384\n"
                           "3\tint\tsize\t0\n3\tUInt8\tdata\t0\n#5 new\n0\tBase\tBase\t0\n";
    std::string crlf = "\r\n";
    // Each line feed becomes two CRLF pairs, which puts an empty line after each line, and the
    // text also starts with one. A parser that left the carriage return on the last field would
    // fail on the flags.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n\r\n") : std::string(1, c);
    TypeTreeLibrary a(lf), b(crlf);
    EXPECT_EQ(Shape(a.Old(5)), Shape(b.Old(5)));
    EXPECT_EQ(Shape(a.New(5)), Shape(b.New(5)));
    EXPECT_EQ(Shape(a.Old(5)),
              "Base:Base:0(int:m_A:16384(),vector:m_B:0(Array:Array:16384(int:size:0(),UInt8:data:0(),),),)");
    // Keys come back in string order, not in the order of the text, where "5 old" stands first.
    EXPECT_EQ(a.Keys(), (std::vector<std::string>{"5 new", "5 old"}));
}

TEST(TypeTreeLibrary, KeysRootsAndLookups) {
    TypeTreeLibrary lib(
        "#7 old\n0\tFirst\tBase\t0\n1\tint\tx\t0\n"
        "#7 old\n0\tSecond\tBase\t0\t99\textra\n"  // same key again: replaces; extra fields ignored
        "#8 new\n0\tOnlyNew\tBase\t-5\n");
    EXPECT_EQ(Shape(lib.Old(7)), "Second:Base:0()");
    // Flags are held as a signed number, so a negative value in the text survives.
    EXPECT_EQ(lib.New(8).Flags, -5);
    EXPECT_TRUE(lib.Has(7));
    EXPECT_FALSE(lib.Has(8));  // only its new tree is present
    // Asking for the side a class lacks throws, although its other tree is there; a caller needs
    // no null check.
    ExpectError<KeyNotFoundError>([&] { lib.New(7); });
    ExpectError<KeyNotFoundError>([&] { lib.Old(9); });
}

TEST(TypeTreeLibrary, MalformedTextsFail) {
    // The flag picks between two kinds of failure. Lines that cannot be read as four sound fields,
    // or a root with no key, are invalid data; a depth that fits no open parent is out of range.
    // After a root at depth 0 a node at depth 2 has no depth 1 node to hang on.
    struct Case {
        const char* text;
        bool outOfRange;
    } cases[] = {
        {"#1 old\n0\tBase\tBase\n", false},                      // three fields
        {"#1 old\n0x\tBase\tBase\t0\n", false},                  // depth not an integer
        {"#1 old\n0\tBase\tBase\t1.5\n", false},                 // flags not an integer
        {"#1 old\n0\tBase\tBase\t99999999999\n", false},         // flags beyond 32 bits
        {"0\tBase\tBase\t0\n", false},                           // root before any key
        {"#1 old\n0\tBase\tBase\t0\n2\tint\tx\t0\n", true},      // depth without parent
        {"#1 old\n0\tBase\tBase\t0\n#2 old\n1\tint\tx\t0\n", true},  // a key empties the stack
        {"#1 old\n0\tBase\tBase\t0\n-1\tint\tx\t0\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Parsing happens in the constructor, so building a temporary is enough to raise the
        // error.
        if (c.outOfRange)
            ExpectError<OutOfRangeError>([&] { TypeTreeLibrary{c.text}; });
        else
            ExpectError<InvalidDataError>([&] { TypeTreeLibrary{c.text}; });
    }
}

TEST(TypeNode, DerivedProperties) {
    // The tree holds the awkward shapes: a string that has an Array child, two children with the
    // same name, and a holder whose Array node has no children of its own.
    TypeNode t = Tree("0 Base Base 0|1 string s 16384|2 Array Array 0|3 int size 0|3 char data 0|"
                      "1 vector v 0|2 Array Array 0|3 int size 0|3 float data 0|1 int s 0|1 Holder h 0|2 Array a 0");
    EXPECT_FALSE(t.Child("s")->IsArray());  // a string is not an array
    EXPECT_TRUE(t.Child("s")->Aligned());
    EXPECT_EQ(t.Child("s")->Type, "string");  // the first of two children named s
    EXPECT_TRUE(t.Child("v")->IsArray());
    // The element is the data node, the second child under Array, after size.
    EXPECT_EQ(t.Child("v")->Element().Type, "float");
    EXPECT_EQ(t.Child("nothing"), nullptr);
    EXPECT_TRUE(t.Child("h")->IsArray());
    // Having an Array child is enough for h to count as an array, but that node has no second
    // child to hand out, so Element must be called only where the size and data nodes exist.
    ExpectError<OutOfRangeError>([&] { t.Child("h")->Element(); });
}

// Each leaf reads as its value kind and writes back the same bytes.
TEST(TypeTreeSerializer, LeafEncodingsRoundTrip) {
    // Numbers are little-endian, so 78 56 34 12 reads as 0x12345678. Unsigned types up to 32 bits
    // widen without a sign: four 0xFF bytes give 4294967295 as UInt32 but -1 as SInt32. The 64-bit
    // unsigned types share the signed 64-bit value, so a FileSize of all 0xFF reads as -1 and
    // still writes back the same bytes.
    struct Case {
        const char* type;
        Bytes bytes;
        Value value;
    } cases[] = {
        {"SInt8", {0xFF}, -1},
        {"UInt8", {0xFF}, 255},
        {"char", {0x80}, 128},
        {"SInt16", {0x00, 0x80}, -32768},
        {"short", {0xFE, 0xFF}, -2},
        {"UInt16", {0xFF, 0xFF}, 65535},
        {"unsigned short", {0x01, 0x02}, 0x0201},
        {"SInt32", {0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {"int", {0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {"UInt32", {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295LL},
        {"unsigned int", {0, 0, 0, 0x80}, 2147483648LL},
        {"Type*", {1, 0, 0, 0}, 1},
        {"SInt64", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -2},
        {"long long", {1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201LL},
        {"UInt64", {0, 0, 0, 0, 0, 0, 0, 0x80}, std::int64_t(0x8000000000000000ULL)},
        {"unsigned long long", {0xFF, 0, 0, 0, 0, 0, 0, 0}, 255},
        {"FileSize", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {"float", {0xCD, 0xCC, 0xCC, 0x3D}, static_cast<double>(0.1f)},  // widened, narrowed back exactly
        {"double", {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, 1.5},
        {"bool", {1}, true},
        {"bool", {0}, false},
        {"string", {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0, 0, 0}, "hello"},
        {"TypelessData", {2, 0, 0, 0, 9, 8}, Bytes{9, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A single node is root and leaf at once, so the read has to use up exactly the bytes of
        // the case. A string takes its padding with it, 4 + 5 + 3 = 12 bytes for "hello", while
        // TypelessData has none and ends after 4 + 2 bytes.
        TypeNode node(c.type, "v");
        Value v = S::Read(node, c.bytes);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(S::Write(node, v), c.bytes);
    }
    // Any non-zero byte reads as true.
    EXPECT_EQ(S::Read(TypeNode("bool", "b"), Bytes{7}), Value(true));
}

TEST(TypeTreeSerializer, AlignmentRules) {
    // Padding runs to the next multiple of four, and flag 16384 asks for it. With the flag on the
    // element, two bools take 4 + 4 + 4 = 12 bytes, the count included; with it on a structure of
    // two UInt8 fields, the padding comes once, after 1 + 1 bytes.
    struct Case {
        const char* tree;
        Bytes payload;
        std::size_t consumed;  // bytes before the trailing marker int
    } cases[] = {
        // A 5-byte string takes 12 bytes, aligned or not.
        {"0 Base Base 0|1 string s 0", {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0}, 12},
        {"0 Base Base 0|1 string s 16384", {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0}, 12},
        // Three bytes under an aligned Array child: 4 + 3 + 1.
        {"0 Base Base 0|1 vector v 0|2 Array Array 16384|3 int size 0|3 UInt8 data 0", {3, 0, 0, 0, 1, 2, 3, 0}, 8},
        // The array node's own flag aligns too.
        {"0 Base Base 0|1 vector v 16384|2 Array Array 0|3 int size 0|3 UInt8 data 0", {1, 0, 0, 0, 1, 0, 0, 0}, 8},
        // Neither flag: no padding after the array.
        {"0 Base Base 0|1 vector v 0|2 Array Array 0|3 int size 0|3 UInt8 data 0", {1, 0, 0, 0, 1}, 5},
        // An element's own flag aligns after each element.
        {"0 Base Base 0|1 vector v 0|2 Array Array 0|3 int size 0|3 bool data 16384", {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 12},
        // An aligned leaf.
        {"0 Base Base 0|1 bool b 16384", {1, 0, 0, 0}, 4},
        {"0 Base Base 0|1 bool b 0", {1}, 1},
        // An aligned structure aligns after its last field.
        {"0 Base Base 0|1 Inner i 16384|2 UInt8 x 0|2 UInt8 y 0", {1, 2, 0, 0}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        // The marker follows the field under test directly, so one padding byte too many or too
        // few shifts it and changes its value or the number of bytes read. After the 5-byte string
        // it must sit at offset 12, not 9.
        TypeNode tree = Tree(c.tree + std::string("|1 int marker 0"));
        Bytes payload = c.payload;
        // This checks the table itself: the payload of each case has to end where the field ends,
        // or the marker would be put in the wrong place.
        ASSERT_EQ(payload.size(), c.consumed);
        payload.insert(payload.end(), {0x44, 0x33, 0x22, 0x11});
        Value v = S::Read(tree, payload);
        EXPECT_EQ(v["marker"], Value(0x11223344));
        // Writing has to produce the padding as zeros, since the value holds no trace of it.
        EXPECT_EQ(S::Write(tree, v), payload);
    }
    // The index depends on the order of the table: a case added above the third one would move it.
    // Arrays of one-byte UInt8 elements read as one block of bytes, not as a list of integers.
    Value bytes = S::Read(Tree(cases[2].tree), cases[2].payload);
    EXPECT_EQ(bytes["v"], Value(Bytes{1, 2, 3}));
}

TEST(TypeTreeSerializer, CompositeValues) {
    TypeNode tree = Tree(
        "0 Base Base 0|1 pair p 0|2 int first 0|2 string second 0|"
        "1 vector items 0|2 Array Array 0|3 int size 0|3 Item data 0|4 SInt16 a 0|4 SInt16 b 0|"
        "1 Unknown leafless 0");
    // The 24 bytes split into 7 for first, length 1 with 'x' and three padding bytes for second, a
    // count of 2, and then the SInt16 fields 1, 2, 3 and 4 for two items. The last child takes no
    // bytes.
    Bytes payload = {7, 0, 0, 0, 1, 0, 0, 0, 'x', 0, 0, 0, 2, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0};
    Value v = S::Read(tree, payload);
    // A pair is kept by position, so the names first and second do not appear in the value,
    // whereas a structure becomes a map keyed by field name.
    Value expected = Map{{"p", Pair(7, "x")},
                         {"items", List{Map{{"a", 1}, {"b", 2}}, Map{{"a", 3}, {"b", 4}}}},
                         {"leafless", Map{}}};
    EXPECT_EQ(v, expected);
    EXPECT_EQ(S::Write(tree, v), payload);
    // Map order follows the children.
    std::vector<std::string> keys;
    for (const auto& [key, item] : v.AsMap()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"p", "items", "leafless"}));
}

TEST(TypeTreeSerializer, ReadErrors) {
    // A full payload is 8 bytes: four for a, one for b and three of padding from the flag on b.
    TypeNode tree = Tree("0 MyClass Base 0|1 int a 0|1 bool b 16384");
    ExpectError<EndOfStreamError>([&] { S::Read(tree, Bytes{1, 0, 0}); });
    // The whole payload must be used up. The message starts with the type of the root, then gives
    // the position reached and the size, so here the ninth byte is left over.
    ExpectError<InvalidDataError>([&] { S::Read(tree, Bytes{1, 0, 0, 0, 1, 0, 0, 0, 9}); }, "MyClass read 8 of 9 bytes");
    // The final alignment may skip past the end.
    ExpectError<InvalidDataError>([&] { S::Read(tree, Bytes{1, 0, 0, 0, 1}); }, "MyClass read 8 of 5 bytes");
    TypeNode text = Tree("0 Base Base 0|1 string s 0");
    ExpectError<EndOfStreamError>([&] { S::Read(text, Bytes{9, 0, 0, 0, 'a'}); });
    // The length is a signed number, so four 0xFF bytes mean -1 and are refused as out of range; a
    // positive length that runs past the data, like the 9 above, ends the stream instead.
    ExpectError<OutOfRangeError>([&] { S::Read(text, Bytes{0xFF, 0xFF, 0xFF, 0xFF}); });
    TypeNode list = Tree("0 Base Base 0|1 vector v 0|2 Array Array 0|3 int size 0|3 int data 0");
    // The count is 2147483647 with a single element behind it. The read must stop at the end of
    // the data; reserving room for the whole count first could fail with a different error.
    ExpectError<EndOfStreamError>([&] { S::Read(list, Bytes{0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0}); });
}

TEST(TypeTreeSerializer, ArraysOfElementsWithoutBytesAreHeldToThePayload) {
    // Elements of a structure without fields take no bytes, so their count
    // alone would set the work: a payload holds at most one per byte of it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TypeNode tree = Tree("0 Base Base 0|1 vector v 0|2 Array Array 0|3 int size 0|3 Empty data 0");
    Value four = Map{{"v", List{Map{}, Map{}, Map{}, Map{}}}};
    EXPECT_EQ(S::Read(tree, Bytes{4, 0, 0, 0}), four);
    ExpectError<EndOfStreamError>([&] { S::Read(tree, Bytes{5, 0, 0, 0}); });
    const Bytes most = {0xFF, 0xFF, 0xFF, 0x7F};
    testing::ExpectInCappedChild(std::size_t{256} << 20, [&] {
        return testing::FailsWith<EndOfStreamError>([&] { S::Read(tree, most); });
    });
}

TEST(TypeTreeSerializer, WriteConvertsLeaves) {
    // Doubles round to the nearest integer and halves go to the even one, so -2.5 becomes -2, or
    // FE FF FF FF. Integers too wide for the field lose their high bytes: 0x1FF in a UInt8 leaves
    // FF. A bool only asks whether the number is non-zero, so 0.5 gives 1 and is not rounded to 0
    // first.
    struct Case {
        const char* type;
        Value value;
        Bytes bytes;
    } cases[] = {
        {"int", 2.5, {2, 0, 0, 0}},  // halves to even
        {"int", 3.5, {4, 0, 0, 0}},
        {"int", -2.5, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"int", 2.6, {3, 0, 0, 0}},
        {"int", true, {1, 0, 0, 0}},
        {"UInt8", 0x1FF, {0xFF}},  // low bytes of the field's width
        {"SInt16", -1, {0xFF, 0xFF}},
        {"float", 3, {0, 0, 0x40, 0x40}},
        {"double", 1, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"bool", 2, {1}},
        {"bool", 0.0, {0}},
        {"bool", 0.5, {1}},
    };
    for (const Case& c : cases) {
        // Several cases share a type, so the trace adds the value to tell them apart.
        SCOPED_TRACE(std::string(c.type) + " " + c.value.Describe());
        EXPECT_EQ(S::Write(TypeNode(c.type, "v"), c.value), c.bytes);
    }
}

TEST(TypeTreeSerializer, WriteArraysTakeBytesOrLists) {
    TypeNode bytes = Tree("0 Base Base 0|1 vector v 0|2 Array Array 16384|3 int size 0|3 UInt8 data 0");
    // A list of small integers where bytes were read gives the same bytes.
    EXPECT_EQ(S::Write(bytes, Map{{"v", List{1, 2, 3}}}), S::Write(bytes, Map{{"v", Bytes{1, 2, 3}}}));
    // A count of 3, three bytes and one byte of padding, because the Array node has the align
    // flag.
    EXPECT_EQ(S::Write(bytes, Map{{"v", List{1, 2, 3}}}), (Bytes{3, 0, 0, 0, 1, 2, 3, 0}));
    // Bytes are written raw whatever the element type.
    TypeNode ints = Tree("0 Base Base 0|1 vector v 0|2 Array Array 0|3 int size 0|3 int data 0");
    // The count is then the number of bytes, so this payload takes 6 bytes where a list of two
    // ints would take 12.
    EXPECT_EQ(S::Write(ints, Map{{"v", Bytes{9, 9}}}), (Bytes{2, 0, 0, 0, 9, 9}));
}

TEST(TypeTreeSerializer, WriteErrors) {
    TypeNode tree = Tree("0 Base Base 0|1 int a 0|1 string s 0");
    // The writer walks the children of the tree and looks each up by name, so an extra key in the
    // map has no effect, while a missing one throws below.
    EXPECT_EQ(S::Write(tree, Map{{"a", 1}, {"s", "x"}, {"ignored", 5}}), (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 'x', 0, 0, 0}));
    ExpectError<KeyNotFoundError>([&] { S::Write(tree, Map{{"a", 1}}); });
    ExpectError<CastError>([&] { S::Write(tree, Map{{"a", "one"}, {"s", "x"}}); });
    ExpectError<CastError>([&] { S::Write(tree, Map{{"a", 1}, {"s", 2}}); });
    ExpectError<CastError>([&] { S::Write(tree, List{}); });
    // Text is not parsed into a number, even where it looks like one.
    ExpectError<CastError>([&] { S::Write(TypeNode("float", "f"), "1"); });
    // A double beyond the integer range is refused, unlike an integer that is merely too wide for
    // its field, which is cut to the low bytes.
    ExpectError<CastError>([&] { S::Write(TypeNode("int", "i"), 1e300); });
    ExpectError<CastError>([&] { S::Write(TypeNode("TypelessData", "t"), List{}); });
    // A list of two values does not stand in for a pair; the value kind must match the node.
    ExpectError<CastError>([&] { S::Write(Tree("0 Base Base 0|1 pair p 0|2 int first 0|2 int second 0"), Map{{"p", List{1, 2}}}); });
    // An unknown leaf reads as an empty map and writes back as nothing, but
    // its default, the integer 0, is refused.
    TypeNode unknown("Mystery", "m");
    EXPECT_EQ(S::Read(unknown, Bytes{}), Value(Map{}));
    EXPECT_TRUE(S::Write(unknown, Map{}).empty());
    EXPECT_EQ(S::Default(unknown), Value(0));
    ExpectError<CastError>([&] { S::Write(unknown, S::Default(unknown)); });
}

TEST(TypeTreeSerializer, Defaults) {
    // The first two vectors differ only in their element type, and s has an Array child like they
    // do, so the test shows what decides each default.
    TypeNode tree = Tree(
        "0 Base Base 0|1 vector bytes 0|2 Array Array 0|3 int size 0|3 SInt8 data 0|"
        "1 vector list 0|2 Array Array 0|3 int size 0|3 int data 0|"
        "1 string s 0|2 Array Array 0|3 int size 0|3 char data 0|"
        "1 TypelessData t 0|1 bool b 0|1 float f 0|1 double d 0|1 UInt16 i 0|"
        "1 pair p 0|2 int first 0|2 string second 0|1 Inner inner 0|2 SInt64 x 0");
    // A one-byte SInt8 element makes the empty array a Bytes value and an int element makes it a
    // List, the same choice that reading makes. The string type wins over its Array child and
    // gives empty text. Pairs and structures are filled with the defaults of their fields.
    Value expected = Map{{"bytes", Bytes{}}, {"list", List{}}, {"s", ""},      {"t", Bytes{}}, {"b", false},
                         {"f", 0.0},        {"d", 0.0},      {"i", 0},      {"p", Pair(0, "")},
                         {"inner", Map{{"x", 0}}}};
    EXPECT_EQ(S::Default(tree), expected);
    // The default writes as the zero payload.
    Value roundTrip = S::Read(tree, S::Write(tree, expected));
    EXPECT_EQ(roundTrip, expected);
}

TEST(TypeTreeSerializer, ReshapeStructures) {
    // The two trees differ in each way a structure can change here: a field dropped, moved into a
    // new structure, given another type, or added at the top or inside a structure.
    TypeNode old = Tree("0 Thing Base 0|1 int kept 0|1 int dropped 0|1 float x 0|1 float y 0|1 int changed 0|"
                        "1 Inner inner 0|2 int a 0");
    TypeNode updated = Tree("0 Thing Base 0|1 int kept 0|1 Vec pos 0|2 float x 0|2 float y 0|"
                            "1 float changed 0|1 Inner inner 0|2 int a 0|2 string added 0|"
                            "1 Partial partial 0|2 float x 0|2 int missing 0|1 SInt64 fresh 0");
    Value value = Map{{"kept", 1}, {"dropped", 2}, {"x", 0.5}, {"y", 1.5}, {"changed", 7}, {"inner", Map{{"a", 3}}}};
    // Reshape follows the new tree and looks up each field by name in the old one, so dropped
    // never reaches the result. The old tree goes in as a pointer because it may be null.
    Value reshaped = S::Reshape(value, &old, updated);
    // Neither pos nor partial exists in the old tree. All fields of pos stand at the old level, so
    // it is gathered from there. For partial only x does, so the whole structure takes its default
    // and x is 0.0, not the old 0.5.
    Value expected = Map{{"kept", 1},
                         {"pos", Map{{"x", 0.5}, {"y", 1.5}}},  // moved one level down, found by name
                         {"changed", 7},                       // a leaf keeps its value; Write converts it
                         {"inner", Map{{"a", 3}, {"added", ""}}},
                         {"partial", Map{{"x", 0.0}, {"missing", 0}}},  // not all fields at the old level
                         {"fresh", 0}};
    EXPECT_EQ(reshaped, expected);
    // The sizes follow the order of the new tree: kept 4, pos 8, changed 4, inner 4 plus an empty
    // string of 4, partial 8 and fresh 8. The integer 7 in changed is written as a four-byte
    // float.
    EXPECT_EQ(S::Write(updated, reshaped).size(), 4u + 8 + 4 + 8 + 8 + 8);
    // No old tree: the default.
    EXPECT_EQ(S::Reshape(value, nullptr, updated), S::Default(updated));
    // A same-name field whose value is missing from the map.
    ExpectError<KeyNotFoundError>([&] { S::Reshape(Map{{"kept", 1}}, &old, updated); });
}

TEST(TypeTreeSerializer, ReshapeArraysAndPairs) {
    // The old element type is a structure, so the test can tell whether reshaping goes into list
    // items and into the halves of a pair.
    TypeNode old = Tree("0 Base Base 0|1 vector v 0|2 Array Array 0|3 int size 0|3 El data 0|4 int a 0|"
                        "1 vector raw 0|2 Array Array 0|3 int size 0|3 UInt8 data 0|1 int notArray 0|"
                        "1 pair p 0|2 El first 0|3 int a 0|2 int second 0");
    TypeNode updated = Tree("0 Base Base 0|1 vector v 0|2 Array Array 0|3 int size 0|3 El data 0|4 int a 0|4 int b 0|"
                            "1 vector raw 0|2 Array Array 0|3 int size 0|3 int data 0|"
                            "1 vector notArray 0|2 Array Array 0|3 int size 0|3 int data 0|"
                            "1 pair p 0|2 El first 0|3 int a 0|3 bool b 0|2 int second 0");
    Value value = Map{{"v", List{Map{{"a", 1}}, Map{{"a", 2}}}},
                      {"raw", Bytes{5, 6}},
                      {"notArray", 9},
                      {"p", Pair(Map{{"a", 4}}, 8)}};
    // Each list item is reshaped by itself and gains b with its default, and the first half of the
    // pair does the same while the 8 passes through. For notArray the names match but the old node
    // is an int, so the 9 is lost and the new array starts empty.
    Value expected = Map{{"v", List{Map{{"a", 1}, {"b", 0}}, Map{{"a", 2}, {"b", 0}}}},
                         {"raw", Bytes{5, 6}},  // bytes stay bytes though the new element is an int
                         {"notArray", List{}},  // the old field was no array
                         {"p", Pair(Map{{"a", 4}, {"b", false}}, 8)}};
    EXPECT_EQ(S::Reshape(value, &old, updated), expected);
}

TEST(Value, MapKeepsOrderAndChangesInPlace) {
    Map m{{"b", 1}, {"a", 2}};
    m.Set("c", 3);
    m.Set("b", "changed");  // keeps its place
    // Indexing with an existing key gives a reference to the stored value, so the assignment
    // changes the map and adds no entry.
    m["a"] = 20;
    std::vector<std::string> keys;
    for (const auto& [k, v] : m) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(m.At("b"), Value("changed"));
    EXPECT_EQ(m.At("a").AsInt(), 20);
    EXPECT_TRUE(m.Erase("b"));
    EXPECT_FALSE(m.Contains("b"));
    EXPECT_EQ(m.Size(), 2u);
    ExpectError<KeyNotFoundError>([&] { m.At("zz"); });

    Value v = List{Pair(1, 2)};
    // Both index steps return references into v, so the assignment reaches the pair inside the
    // list. A pair takes 0 for its first and 1 for its second value.
    v[0][1] = 5;
    EXPECT_EQ(v[0].AsPair().Second(), Value(5));
    // An index past the end throws and does not grow the list; a pair likewise refuses 2.
    ExpectError<OutOfRangeError>([&] { v[3]; });
    ExpectError<OutOfRangeError>([&] { v[0][2]; });
    ExpectError<CastError>([&] { v.AsMap(); }, "Unable to cast a list value to a map.");
}

}  // namespace
}  // namespace vesk::conversion
