#pragma once
// SHA-256 digests of buffers and streams, and their upper-case hexadecimal
// form.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/bytes.h"
#include "core/stream.h"

namespace vesk::core {

using Sha256Digest = std::array<std::uint8_t, 32>;

// An incremental digest: Update any number of times, then Finish once.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(ByteSpan data);
    Sha256Digest Finish();

    static Sha256Digest Of(ByteSpan data);
    // Everything the stream gives from its current position to its end.
    static Sha256Digest Of(Stream& stream);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Two upper-case hexadecimal digits per byte, in byte order, no separators.
std::string HexUpper(ByteSpan bytes);

}  // namespace vesk::core
