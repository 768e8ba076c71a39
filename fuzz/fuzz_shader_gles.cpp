// Shader program stores from outside. The first byte picks the mode:
//  0: the rest is an LZ4 block, decoded into as many bytes as the next two
//     bytes say;
//  1: the rest is one program entry, converted;
//  2: the rest is a store's segment 0, whose entries are read and packed;
//  else: the rest is a shader payload, read by the desktop tree, converted,
//     reshaped and written by the player's tree.
// Only the documented errors may escape.

#include <cstdint>
#include <vector>

#include "conversion/lz4_block.h"
#include "conversion/shader_gles.h"
#include "conversion/type_tree_library.h"
#include "conversion/type_tree_serializer.h"
#include "core/errors.h"
#include "core/files.h"

using namespace vesk;
using namespace vesk::conversion;

namespace {

const TypeTreeLibrary& Trees() {
    static const TypeTreeLibrary trees(core::ReadTextFile(VESK_TYPETREES_TEXT));
    return trees;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    ByteSpan rest(data + 1, size - 1);
    try {
        switch (mode) {
            case 0: {
                if (rest.size() < 2) return 0;
                const std::int32_t out = rest[0] | (rest[1] << 8);
                ByteSpan block = rest.subspan(2);
                Lz4Block::Decompress(block, 0, static_cast<std::int32_t>(block.size()), out);
                break;
            }
            case 1:
                ShaderGles::ConvertEntry(Bytes(rest.begin(), rest.end()));
                break;
            case 2: {
                auto entries = ShaderGles::ReadEntries({Bytes(rest.begin(), rest.end())});
                for (auto& e : entries) e = ShaderGles::ConvertEntry(e);
                ShaderGles::Pack(entries);
                break;
            }
            default: {
                const TypeNode& old = Trees().Old(48);
                const TypeNode& updated = Trees().New(48);
                Value shader = TypeTreeSerializer::Read(old, rest);
                // A store may declare any size up to 2 GiB, which is then
                // allocated as asked: not a fault, but past the fuzzer's
                // memory limit.
                for (const Value& lengths : shader["decompressedLengths"].AsList())
                    for (std::int64_t n : ShaderGles::Longs(lengths))
                        if (n > (64 << 20)) return 0;
                ShaderGles::Convert(shader);
                TypeTreeSerializer::Write(updated, TypeTreeSerializer::Reshape(shader, &old, updated));
                break;
            }
        }
    } catch (const Error&) {
    }
    return 0;
}
