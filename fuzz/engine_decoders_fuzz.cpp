// The headless player's decoders of package files: pictures, Ogg Vorbis
// music and plain JSON records. The first byte picks the decoder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/errors.h"
#include "platform/engine/json_record.h"
#include "platform/engine/package_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    vesk::ByteSpan body(data + 1, size - 1);
    try {
        switch (data[0] % 3) {
            case 0: vesk::engine::DecodeTexture(body); break;
            case 1: vesk::engine::DecodeOggVorbis(body, "fuzz"); break;
            default: {
                auto record = vesk::engine::JsonRecord::Parse(std::string(body.begin(), body.end()));
                for (const auto& r : record.RecordList("tracks")) (void)(r.Text("file").size() + r.Int("bpm"));
                (void)record.TextList("names");
            }
        }
    } catch (const vesk::Error&) {
    }
    return 0;
}
