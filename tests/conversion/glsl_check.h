#pragma once
// Compiles converted GLSL with glslangValidator as the engine's GLES device
// would hand it to the driver: one section of the program text, its version
// line moved to the top, VERTEX or FRAGMENT defined.

#include <string>

namespace vesk::testing {

struct GlslResult {
    bool ok = false;
    std::string log;     // the validator's output
    std::string source;  // the text that was compiled
};

// `stage` is "VERTEX" or "FRAGMENT".
GlslResult CompileEsslStage(const std::string& program, const std::string& stage);

}  // namespace vesk::testing
