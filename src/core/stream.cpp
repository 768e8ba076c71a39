/*
 * Supplies the default stream operations, which throw until a derived stream overrides them, and
 * ReadFully, which loops over the derived stream's Read.
 */
#include "core/stream.h"

#include "core/errors.h"

namespace vesk::core {

std::size_t Stream::Read(std::uint8_t*, std::size_t) { throw NotSupportedError("Stream does not support reading."); }
void Stream::Write(const std::uint8_t*, std::size_t) { throw NotSupportedError("Stream does not support writing."); }
std::int64_t Stream::Position() const { throw NotSupportedError("Stream does not support seeking."); }
void Stream::SetPosition(std::int64_t) { throw NotSupportedError("Stream does not support seeking."); }
std::int64_t Stream::Length() const { throw NotSupportedError("Stream does not support seeking."); }

std::size_t Stream::ReadFully(std::uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        std::size_t n = Read(buffer + done, count - done);
        // A short read just goes round again; only 0 ends the loop early, and the caller then gets
        // a result below count.
        if (n == 0) break;
        done += n;
    }
    return done;
}

}  // namespace vesk::core
