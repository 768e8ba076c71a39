#pragma once
// What the fuzzers of entries that take a path share: a file in a private
// folder of its own, which goes when the fuzzer exits, and the check that
// stops the run when a promise of the entry is broken.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace vesk::fuzz {

class ScratchFile {
public:
    explicit ScratchFile(const std::string& name) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesk-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        dir_ = pattern;
        path_ = (dir_ / name).string();
    }
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::filesystem::path dir_;
    std::string path_;
};

// A broken promise is a finding: libFuzzer keeps the input that caused it.
inline void Require(bool ok, const char* fuzzer, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s: %s\n", fuzzer, what);
    std::abort();
}

}  // namespace vesk::fuzz
