#pragma once
// Stand-ins for the boot's steps that a test does not exercise.

#include <string>
#include <vector>

#include "boot/boot_preloader.h"
#include "platform/android/java_bridge.h"

namespace vesk::boot::testing {

// A Java bridge for steps that make no Java calls: every call fails.
class NoJava : public android::JavaBridge {
public:
    android::JavaRef FindClass(const std::string& name) override { throw android::JavaException("no " + name); }
    android::JavaRef NewObject(const std::string& c, const std::vector<android::JavaValue>&) override { return FindClass(c); }
    android::JavaValue CallStatic(android::JavaRef, const std::string& m, const std::vector<android::JavaValue>&) override {
        throw android::JavaException("no " + m);
    }
    android::JavaValue GetStatic(android::JavaRef, const std::string& f) override { throw android::JavaException("no " + f); }
    android::JavaValue Call(android::JavaRef, const std::string& m, const std::vector<android::JavaValue>&) override {
        throw android::JavaException("no " + m);
    }
    android::JavaValue Get(android::JavaRef, const std::string& f) override { throw android::JavaException("no " + f); }
    void Release(android::JavaRef) override {}
    std::size_t LiveHandles() const override { return 0; }
};

// Assembly loading that loads nothing.
struct NoLoading : GameLoading {
    void LoadAotMetadata(BootPreloader&, const core::ZipArchive&, const std::string&) override {}
    void LoadGame(BootPreloader&) override {}
    void MirrorManaged(BootPreloader&) override {}
    void LoadModReferences(BootPreloader&, const std::string&) override {}
    void LoadRegisteredModAssemblies(BootPreloader&) override {}
};

}  // namespace vesk::boot::testing
