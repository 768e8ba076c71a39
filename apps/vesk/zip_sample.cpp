// `vesk zip-sample OUT FILE...`: packs files as stored entries with the
// expansion-file writer, each under its file name, in the order given.
//
// Every FILE must be a regular file and none may be OUT; both are checked
// before OUT is touched. The archive is written beside OUT and renamed over
// it only once it is whole, so a failed run leaves a file at OUT as it was.

#include <cstdio>
#include <filesystem>

#include "command.h"
#include "command_paths.h"
#include "conversion/stored_zip_writer.h"
#include "core/errors.h"
#include "core/file_replacement.h"
#include "signal_cleanup.h"

namespace vesk::app {
namespace {

constexpr const char* kUsage = "OUT FILE...  (stored ZIP of the files, by file name)";

int Refuse(const std::string& text) {
    std::fprintf(stderr, "vesk zip-sample: %s\n", text.c_str());
    return 2;
}

int Run(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: vesk zip-sample %s\n", kUsage);
        return 2;
    }
    std::string out;
    try {
        out = OutputPath(args[0]);
    } catch (const InvalidDataError& e) {
        return Refuse(e.Message());
    }
    const std::optional<FileId> outId = IdOf(out, false);
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (auto why = NotAnInput(args[i])) return Refuse(args[i] + ": " + *why);
        if (outId && IdOf(args[i], true) == outId) return Refuse("OUT " + args[0] + " is " + args[i] + ", one of the files to pack");
    }
    std::size_t entries = 0;
    const std::string temporary = out + ".building";
    const SignalCleanup cleanup(temporary);
    core::ReplaceFile(out, temporary, [&](core::FileStream& file) {
        conversion::StoredZipWriter zip(file);
        for (std::size_t i = 1; i < args.size(); ++i)
            zip.AddFile(std::filesystem::path(args[i]).filename().string(), args[i]);
        zip.Dispose();
        entries = zip.Entries().size();
    });
    std::printf("%s: %zu stored entries\n", args[0].c_str(), entries);
    return 0;
}

CommandRegistrar reg({"zip-sample", kUsage, &Run});

}  // namespace
}  // namespace vesk::app
