/*
 * Cuts one stage's section out of a program text, turns it into a standalone shader, writes that
 * to a temporary file and lets glslangValidator judge it. When the section or a usable version
 * line is missing, the validator is not run: ok stays false, source stays empty and log holds the
 * reason.
 */
#include "glsl_check.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/command.h"

namespace vesk::testing {

GlslResult CompileEsslStage(const std::string& program, const std::string& stage) {
    GlslResult result;
    std::string marker = "#ifdef " + stage + "\n";
    std::size_t begin = program.find(marker);
    if (begin == std::string::npos) {
        result.log = "no " + stage + " section";
        return result;
    }
    std::size_t end = program.find("#ifdef ", begin + marker.size());
    // The next section's #ifdef, if any, ends this one; nested #ifdefs of
    // the section itself are of other names.
    while (end != std::string::npos && program.compare(end, 14, "#ifdef VERTEX\n") != 0 &&
           program.compare(end, 16, "#ifdef FRAGMENT\n") != 0)
        end = program.find("#ifdef ", end + 1);
    std::string section = program.substr(begin, end == std::string::npos ? std::string::npos : end - begin);

    std::size_t v = section.find("#version");
    if (v == std::string::npos) {
        result.log = "no version line";
        return result;
    }
    std::size_t vend = section.find('\n', v);
    std::string version = section.substr(v, vend - v);
    if (version.size() < 3 || version.compare(version.size() - 3, 3, " es") != 0) {
        result.log = "not an ESSL version line: " + version;
        return result;
    }
    section.erase(v, vend - v + 1);
    // #version has to come before other code, so it is moved ahead of the define. The section
    // still begins with its own #ifdef, which would drop the whole body without the define.
    result.source = version + "\n#define " + stage + " 1\n" + section;

    static std::atomic<int> counter{0};
    auto path = std::filesystem::temp_directory_path() /
                ("vesk_glsl_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) +
                 (stage == "VERTEX" ? ".vert" : ".frag"));
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // validator opens it.
    std::ofstream(path) << result.source;
    CommandResult run = RunCommand("glslangValidator " + ShellQuote(path.string()) + " 2>&1");
    result.log = run.output;
    std::filesystem::remove(path);
    result.ok = run.exitCode == 0;
    return result;
}

}  // namespace vesk::testing
