#pragma once
// A fresh scratch folder per test, and small file helpers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "core/errors.h"
#include "core/files.h"

namespace vesk::boot::testing {

namespace fs = std::filesystem;

// Inside vesk::boot this namespace hides GoogleTest's own, hence the leading :: on its names.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("vesk-boot-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        // Clears leftovers from an earlier run that had the same process id.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(root_, ec);
    }
    std::string Path(const std::string& relative) const { return (root_ / relative).string(); }
    void Put(const std::string& relative, const std::string& text) const {
        fs::create_directories(fs::path(Path(relative)).parent_path());
        core::WriteTextFile(Path(relative), text);
    }
    std::string Text(const std::string& relative) const { return core::ReadTextFile(Path(relative)); }
    fs::path root_;
};

// The message of the IoError that `call` throws; "no error" otherwise.
inline std::string IoMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const IoError& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return "other error: " + FullText(e);
    }
    return "no error";
}

// An assembly image whose #GUID heap no reader finds by its name any more,
// while its module row still names a GUID: damage that the IL reader reads
// past but the check in front of the runtime refuses.
inline std::string WithoutGuidHeap(std::string image) {
    std::size_t at = image.find(std::string("#GUID\0", 6));
    if (at == std::string::npos) throw KeyNotFoundError("The image has no #GUID heap.");
    image[at + 4] = 'X';
    return image;
}

}  // namespace vesk::boot::testing
