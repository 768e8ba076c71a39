// `vesk zip-sample OUT FILE...`: packs files as stored entries with the
// expansion-file writer, each under its file name, in the order given.

#include <cstdio>
#include <filesystem>

#include "command.h"
#include "conversion/stored_zip_writer.h"
#include "core/file_stream.h"

namespace {

int Run(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: vesk zip-sample OUT FILE...\n");
        return 2;
    }
    vesk::core::FileStream out(args[0], vesk::core::FileMode::Create);
    vesk::conversion::StoredZipWriter zip(out);
    for (std::size_t i = 1; i < args.size(); ++i)
        zip.AddFile(std::filesystem::path(args[i]).filename().string(), args[i]);
    zip.Dispose();
    out.Close();
    std::printf("%s: %zu stored entries\n", args[0].c_str(), zip.Entries().size());
    return 0;
}

vesk::app::CommandRegistrar reg({"zip-sample", "OUT FILE...  (stored ZIP of the files, by file name)", &Run});

}  // namespace
