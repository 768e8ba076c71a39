#pragma once
// Reader of the engine's binary type-tree dumps (StructsData_release.dat
// with its common strings, StringsData.dat): every class's release layout
// for one engine version. Used by the generator of the package's type-tree
// text and by tests that need the trees of other engine versions.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace vesk::conversion {

struct DumpNode {
    std::uint16_t Version = 0;
    std::uint8_t Level = 0;  // depth in the tree, 0 for the root
    std::uint8_t IsArray = 0;
    std::string Type;
    std::string Name;
    std::int32_t ByteSize = 0;
    std::int32_t Index = 0;
    std::uint32_t MetaFlags = 0;
};

class TypeTreeDump {
public:
    // Reads <folder>/StructsData_release.dat and <folder>/StringsData.dat.
    static TypeTreeDump Load(const std::string& folder);
    // Parses the two files' bytes; InvalidDataError on a malformed dump.
    TypeTreeDump(ByteSpan structs, ByteSpan strings);

    const std::string& Version() const noexcept { return version_; }
    bool Has(std::int32_t classId) const { return classes_.count(classId) != 0; }
    // The nodes of one class in tree order; KeyNotFoundError when absent.
    const std::vector<DumpNode>& Nodes(std::int32_t classId) const;
    std::vector<std::int32_t> ClassIds() const;

    // The tree in the type-tree text form: "#<classId> <role>" and then one
    // "depth\ttype\tname\tflags" line per node (flags in signed decimal).
    std::string TreeText(std::int32_t classId, const std::string& role) const;

private:
    std::string version_;
    std::map<std::int32_t, std::vector<DumpNode>> classes_;
};

}  // namespace vesk::conversion
