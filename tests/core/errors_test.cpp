/*
 * Checks how errors are turned into text, both for the project's own kinds and for standard
 * exceptions. An error can hold another as its cause, and the full and the plain text list such a
 * chain from the outermost error inwards, one per line. The short kind and message are taken from
 * a caught std::exception, so they depend on its dynamic type.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>

namespace vesk {
namespace {

TEST(Errors, KindsCarryNameMessageAndCauses) {
    InvalidDataError plain("not a format 22 serialized file");
    EXPECT_EQ(plain.Kind(), "InvalidDataError");
    EXPECT_STREQ(plain.what(), "not a format 22 serialized file");
    EXPECT_EQ(plain.FullText(), "InvalidDataError: not a format 22 serialized file");

    // The cause is passed on as an exception_ptr, which can be had only by throwing and catching
    // or from make_exception_ptr.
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
    // A standard exception has no kind name to put in front, so its message stands alone.
    EXPECT_EQ(FullText(std::runtime_error("boom")), "boom");
    // The same lines, as a person reads them, without the kind names.
    EXPECT_EQ(MessageText(outer),
              "level0 ended early while being converted\n"
              "Unable to read beyond the end of the stream.");
    EXPECT_EQ(MessageText(std::runtime_error("boom")), "boom");
}

TEST(Errors, EveryKindDerivesFromError) {
    // Binding to const Error& makes the derivation a compile-time check; the kind name is compared
    // at run time.
    auto check = [](const Error& e, const char* kind) { EXPECT_EQ(e.Kind(), kind); };
    check(IoError(), "IoError");
    check(FileNotFoundError(), "FileNotFoundError");
    check(KeyNotFoundError(), "KeyNotFoundError");
    check(OutOfRangeError(), "OutOfRangeError");
    check(CastError(), "CastError");
    check(MissingMethodError(), "MissingMethodError");
    check(NotSupportedError(), "NotSupportedError");
}

// The short kind and the message that status and screen texts show, for
// our errors and for the standard ones that reach them.
TEST(Errors, KindAndMessageOfAnyException) {
    // The wording of what() is left to the standard library, so the table takes the expected text
    // from this object.
    const std::filesystem::filesystem_error full("cannot copy file", std::make_error_code(std::errc::no_space_on_device));
    struct Case {
        std::exception_ptr error;
        const char* kind;
        std::string message;
    } cases[] = {
        {std::make_exception_ptr(IoError("Cannot write 'x': No space left on device")), "IoError",
         "Cannot write 'x': No space left on device"},
        {std::make_exception_ptr(full), "IoError", full.what()},
        {std::make_exception_ptr(std::bad_alloc()), "OutOfMemoryError", std::bad_alloc().what()},
        {std::make_exception_ptr(std::runtime_error("boom")), "Error", "boom"},
    };
    for (const Case& c : cases) {
        try {
            // Rethrowing restores the stored type, so filesystem_error is still recognised behind
            // the std::exception reference.
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(ErrorKind(e), c.kind) << c.message;
            EXPECT_EQ(ErrorMessage(e), c.message);
        }
    }
}

}  // namespace
}  // namespace vesk
