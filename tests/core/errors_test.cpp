#include "core/errors.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Errors, KindsCarryNameMessageAndCauses) {
    InvalidDataError plain("not a format 22 serialized file");
    EXPECT_EQ(plain.Kind(), "InvalidDataError");
    EXPECT_STREQ(plain.what(), "not a format 22 serialized file");
    EXPECT_EQ(plain.FullText(), "InvalidDataError: not a format 22 serialized file");

    std::exception_ptr inner;
    try {
        throw EndOfStreamError();
    } catch (...) {
        inner = std::current_exception();
    }
    IoError outer("level0 ended early while being converted", inner);
    EXPECT_EQ(FullText(outer),
              "IoError: level0 ended early while being converted\n"
              "EndOfStreamError: Unable to read beyond the end of the stream.");
    EXPECT_EQ(FullText(std::runtime_error("boom")), "boom");
    // The same lines, as a person reads them, without the kind names.
    EXPECT_EQ(MessageText(outer),
              "level0 ended early while being converted\n"
              "Unable to read beyond the end of the stream.");
    EXPECT_EQ(MessageText(std::runtime_error("boom")), "boom");
}

TEST(Errors, EveryKindDerivesFromError) {
    auto check = [](const Error& e, const char* kind) { EXPECT_EQ(e.Kind(), kind); };
    check(IoError(), "IoError");
    check(FileNotFoundError(), "FileNotFoundError");
    check(KeyNotFoundError(), "KeyNotFoundError");
    check(OutOfRangeError(), "OutOfRangeError");
    check(CastError(), "CastError");
    check(MissingMethodError(), "MissingMethodError");
    check(NotSupportedError(), "NotSupportedError");
}

}  // namespace
}  // namespace vesk
