#pragma once
// Writes a module as a new PE image. The writer always keeps what an
// unchanged image needs to stay itself: every row of every table at its row
// number (so each token of the loaded image stays valid), the offsets of the
// strings, user-strings, GUID and blob heaps (new entries are appended), any
// data that follows a signature inside its blob, and each method body that
// did not change, byte for byte. The PE around it is laid out anew.
//
// A strong-name signature cannot stay valid after a rewrite: its space is
// kept (zero-filled) and the strong-name flag is left as it was, so the
// image can be signed again, but until then it does not verify.

#include <functional>
#include <string>

#include "core/bytes.h"

namespace vesk::il {

class Module;

struct WriterOptions {
    // Where the writer's diagnostics go (something of the image that it had
    // to leave out); none discards them, and then a diagnostic never fails
    // the write.
    std::function<void(const std::string&)> diagnostics;
    // Raise each diagnostic as an InvalidDataError instead (after passing
    // it to `diagnostics`).
    bool raiseDiagnostics = false;
};

class ModuleWriter {
public:
    ModuleWriter(Module& module, const WriterOptions& options) : module_(module), options_(options) {}
    Bytes Write();

private:
    Module& module_;
    const WriterOptions& options_;
};

}  // namespace vesk::il
