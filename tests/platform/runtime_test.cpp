#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/files.h"
#include "platform/engine/engine_names.h"
#include "platform/il/pe_image.h"
#include "platform/runtime/mono_interpreter.h"

namespace vesk::runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string FixturePath(const std::string& name) { return std::string(VESK_RUNTIME_FIXTURES) + "/" + name; }

Interpreter& Runtime() { return MonoInterpreter::Shared(); }

// The fixture assembly, loaded from bytes once for the whole test program
// (the runtime, and what it has loaded, lives for the process).
const Assembly& Fixture() {
    // A local static is initialised once even if threads arrive together, and if the loading
    // throws, the next call tries again. EngineAttributes goes in before the fixture so that it is
    // already in the runtime when the fixture is loaded.
    static std::shared_ptr<Assembly> fixture = [] {
        Runtime().LoadAssembly(core::ReadFile(FixturePath("EngineAttributes.dll")));
        return Runtime().LoadAssembly(core::ReadFile(FixturePath("RuntimeFixture.dll")));
    }();
    return *fixture;
}

// Throws for a missing field, where FindField gives null, so that callers can use the result
// without a check. A missing type already throws in GetType.
std::shared_ptr<Field> StaticField(const std::string& type, const std::string& name) {
    auto field = Fixture().GetType(type)->FindField(name);
    if (!field) throw KeyNotFoundError("no field " + name);
    return field;
}

// Looks the method up by name on each call and invokes it with the values as given; a misspelt
// name throws KeyNotFoundError and is not mistaken for a managed failure.
Value Call(const std::string& type, const std::string& method, const std::vector<Value>& args = {}) {
    auto found = Fixture().GetType(type)->FindMethod(method);
    if (!found) throw KeyNotFoundError("no method " + method);
    return found->Invoke(args);
}

Value Bytes3(std::uint8_t a, std::uint8_t b, std::uint8_t c) { return Share(Bytes{a, b, c}); }

// Binds a C++ function into a delegate field of the fixture.
void Bind(const std::string& type, const std::string& field, NativeFunction function) {
    // The delegate is made for the field's declared type, so the same helper serves framework and
    // custom delegate types. The static field keeps the delegate, and with it the function, until
    // it is set again. A lambda that captures a test's locals by reference must therefore not be
    // called after that test ends; later tests bind the field anew first.
    auto target = StaticField(type, field);
    target->Set(Runtime().CreateDelegate(*target->FieldType(), std::move(function)));
}

TEST(MonoRuntime, LoadsAnAssemblyFromBytesAndFindsItsTypesByName) {
    EXPECT_EQ(Fixture().Name(), "RuntimeFixture");
    EXPECT_THAT(Fixture().FullName(), HasSubstr("RuntimeFixture, Version=0.0.0.0"));

    // Covers types with and without a namespace. A nested type is named with a plus sign between
    // outer and inner type.
    for (const char* name : {"Binary", "Fixture.State", "Fixture.State+Nested", "ImageTransform"}) {
        auto type = Fixture().FindType(name);
        ASSERT_NE(type, nullptr) << name;
        EXPECT_EQ(type->FullName(), name);
    }
    EXPECT_EQ(Fixture().FindType("Fixture.Missing"), nullptr);
    EXPECT_EQ(Fixture().FindType("Fixture.State+Missing"), nullptr);
    // A name that is malformed, not just unknown, must also give null and no exception.
    EXPECT_EQ(Fixture().FindType("Binary, mscorlib]"), nullptr);
    EXPECT_EQ(std::get<std::string>(Call("Fixture.State+Nested", "Where")), "nested");
    // FindType answers null for a missing type, whereas GetType raises the runtime's own
    // TypeLoadException. The text is matched up to the assembly's name, as the rest holds its
    // version.
    try {
        Fixture().GetType("MobileModBinary");
        FAIL() << "a missing type must fail";
    } catch (const ManagedError& error) {
        EXPECT_EQ(error.Kind(), "System.TypeLoadException");
        EXPECT_THAT(error.Message(), HasSubstr("Could not load type 'MobileModBinary' from assembly 'RuntimeFixture"));
    }

    std::vector<std::string> names;
    for (auto& type : Fixture().Types()) names.push_back(type->FullName());
    // ElementsAre fixes the order as well as the set, and the nested type is listed beside its
    // outer type.
    EXPECT_THAT(names, ElementsAre("ImageTransform", "Binary", "Resources", "Fixture.State",
                                   "Fixture.State+Nested", "Fixture.Hooks"));

    // Both fixture assemblies and the framework are listed with their types;
    // loading the same image again gives the assembly already loaded.
    auto again = Runtime().LoadAssembly(core::ReadFile(FixturePath("RuntimeFixture.dll")));
    EXPECT_EQ(again->Name(), "RuntimeFixture");
    std::vector<std::string> loaded;
    for (auto& assembly : Runtime().LoadedAssemblies()) {
        loaded.push_back(assembly->Name());
        if (assembly->Name() == "mscorlib") {
            EXPECT_NE(assembly->FindType("System.String"), nullptr);
        }
        if (assembly->Name() == "EngineAttributes") {
            EXPECT_EQ(assembly->Types().size(), 2u);
        }
    }
    // The image has been loaded twice by now, by Fixture and just above, yet it must be listed
    // once.
    EXPECT_EQ(std::count(loaded.begin(), loaded.end(), "RuntimeFixture"), 1);
    EXPECT_THAT(loaded, ::testing::IsSupersetOf({"mscorlib", "EngineAttributes", "RuntimeFixture"}));
}

TEST(MonoRuntime, RefusesImagesThatAreNoAssembly) {
    Bytes fixture = core::ReadFile(FixturePath("RuntimeFixture.dll"));
    Bytes truncated(fixture.begin(), fixture.begin() + static_cast<std::ptrdiff_t>(fixture.size() / 2));
    Bytes garbage(4096, 0x5a);
    garbage[0] = 'M';
    garbage[1] = 'Z';
    // The image check covers IL-only images; one that says it holds native
    // code is refused before Mono sees it.
    Bytes mixed = fixture;
    std::uint32_t cli = 0;
    il::PeImage(mixed).RvaToOffset(il::PeImage(mixed).Directory(14).rva, cli);
    mixed[cli + 16] &= 0xFE;
    struct Case {
        const char* name;
        Bytes image;
        MetadataError metadata;
    } cases[] = {
        {"assembly", fixture, MetadataError::kOk},
        {"empty", {}, MetadataError::kBadImageFormat},
        {"garbage", garbage, MetadataError::kBadImageFormat},
        {"truncated", truncated, MetadataError::kBadImageFormat},
        {"mixed-mode", mixed, MetadataError::kBadImageFormat},
        {"module", core::ReadFile(FixturePath("EngineAttributes.netmodule")), MetadataError::kNotAnAssembly},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Runtime().LoadSupplementaryMetadata(c.image), c.metadata) << c.name;
        if (c.metadata == MetadataError::kOk) continue;
        try {
            Runtime().LoadAssembly(c.image);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const ManagedError& error) {
            EXPECT_EQ(error.Kind(), "System.BadImageFormatException") << c.name;
        }
    }
    EXPECT_EQ(MetadataErrorName(MetadataError::kOk), "Ok");
    EXPECT_EQ(MetadataErrorName(MetadataError::kBadImageFormat), "BadImageFormat");
    EXPECT_EQ(MetadataErrorName(MetadataError::kNotAnAssembly), "NotAnAssembly");
    EXPECT_EQ(MetadataErrorName(static_cast<MetadataError>(7)), "Unknown(7)");
}

TEST(MonoRuntime, ImagesCutShortAreRefusedAtEveryLength) {
    // A partly copied assembly file must be refused, never crash the runtime.
    Fixture();
    Bytes fixture = core::ReadFile(FixturePath("RuntimeFixture.dll"));
    for (std::size_t length = 0; length < fixture.size(); length += 3) {
        Bytes cut(fixture.begin(), fixture.begin() + static_cast<std::ptrdiff_t>(length));
        MetadataError code = Runtime().LoadSupplementaryMetadata(cut);
        // Half an image must be refused. Beyond that the test accepts either answer, since a cut
        // near the end may lose nothing the runtime needs.
        if (length < fixture.size() / 2) {
            EXPECT_EQ(code, MetadataError::kBadImageFormat) << length;
        }
        try {
            // If a cut image does load, it must be under the right name; if it does not, the one
            // accepted failure is the bad-image exception.
            EXPECT_EQ(Runtime().LoadAssembly(cut)->Name(), "RuntimeFixture") << length;
        } catch (const ManagedError& error) {
            EXPECT_EQ(error.Kind(), "System.BadImageFormatException") << length;
        }
    }
}

TEST(MonoRuntime, ReadsAndSetsStaticFieldsAndProperties) {
    auto state = Fixture().GetType("Fixture.State");
    struct Case {
        const char* field;
        Value value;
    } cases[] = {
        {"Counter", std::int32_t{-42}},
        {"Big", std::int64_t{1} << 40},
        {"Flag", true},
    };
    // Each value is written and read back. The table includes a negative number and 2 to the power
    // of 40, so a lost sign or a cut to 32 bits would show.
    for (const Case& c : cases) {
        auto field = state->FindField(c.field);
        ASSERT_NE(field, nullptr) << c.field;
        EXPECT_TRUE(field->IsStatic() && field->IsPublic()) << c.field;
        field->Set(c.value);
        EXPECT_EQ(field->Get(), c.value) << c.field;
    }
    // Lookup also finds fields that are not public, and their values can be read.
    auto hidden = state->FindField("hidden");
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->IsPublic());
    EXPECT_EQ(std::get<std::string>(hidden->Get()), "kept");

    auto label = state->FindProperty("Label");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->IsStatic());
    // The text mixes characters of two, three and four bytes in UTF-8. The last lies beyond 16
    // bits and becomes a surrogate pair in a .NET string, so both conversions are exercised.
    label->Set(std::string("Grüße \u2713 \U0001F600"));
    EXPECT_EQ(std::get<std::string>(label->Get()), "Grüße \u2713 \U0001F600");
    // Managed code joins the hidden field, the label and the counter. The -42 is what the loop
    // above left in Counter, so this check must come after it.
    EXPECT_EQ(std::get<std::string>(Call("Fixture.State", "Describe")), "kept:Grüße \u2713 \U0001F600:-42");
    auto importRunning = state->FindProperty("ImportRunning");
    ASSERT_NE(importRunning, nullptr);
    EXPECT_EQ(importRunning->Get(), Value(false));

    // A value of the wrong type is refused by the runtime, the field kept.
    try {
        state->FindField("Counter")->Set(std::string("seven"));
        FAIL() << "a string must not go into an int field";
    } catch (const ManagedError& error) {
        EXPECT_EQ(error.Kind(), "System.ArgumentException");
    }
    // Still the value from the table: the refused assignment has not touched the field.
    EXPECT_EQ(state->FindField("Counter")->Get(), Value(std::int32_t{-42}));
    EXPECT_EQ(state->FindField("Missing"), nullptr);
    EXPECT_EQ(state->FindProperty("Missing"), nullptr);
}

TEST(MonoRuntime, InvokesStaticMethodsWithTheirParameters) {
    auto state = Fixture().GetType("Fixture.State");
    auto join = state->FindMethod("Join");
    ASSERT_NE(join, nullptr);
    EXPECT_TRUE(join->IsStatic() && join->IsPublic());
    std::vector<std::string> parameters;
    // Names and types are joined into "text:System.String" and so on, so that one comparison
    // checks both along with their order.
    for (const Parameter& p : join->Parameters()) parameters.push_back(p.name + ":" + p.typeName);
    EXPECT_THAT(parameters, ElementsAre("text:System.String", "number:System.Int64", "flag:System.Boolean",
                                        "ratio:System.Double"));
    // The C++ type of an argument must fit the parameter, hence the explicit 64-bit integer for
    // System.Int64. "True" is .NET's spelling.
    EXPECT_EQ(join->Invoke({std::string("a"), std::int64_t{-5}, true, 0.25}), Value(std::string("a|-5|True|0.25")));
    EXPECT_EQ(Call("Fixture.State", "Add", {std::int32_t{2}, std::int32_t{40}}), Value(std::int32_t{42}));

    auto registerMethod = Fixture().GetType("Resources")->FindMethod("Register");
    parameters.clear();
    for (const Parameter& p : registerMethod->Parameters()) parameters.push_back(p.typeName);
    EXPECT_THAT(parameters, ElementsAre("System.String", "System.String", "System.Byte[]"));

    // Wrong argument counts are the runtime's own failure; a null reference
    // inside managed code is an exception there, not a crash.
    EXPECT_THROW(Call("Fixture.State", "Add", {std::int32_t{1}}), ManagedError);
    try {
        // std::monostate stands for a null reference on the managed side.
        Call("Fixture.State", "Length", {std::monostate{}});
        FAIL() << "a null reference must fail";
    } catch (const ManagedError& error) {
        // The text is searched and not the kind compared, because an exception thrown inside an
        // invoked method arrives wrapped in a TargetInvocationException.
        EXPECT_THAT(error.Text(), HasSubstr("System.NullReferenceException"));
    }
}

TEST(MonoRuntime, DelegateFieldsCallCppFunctions) {
    std::vector<std::string> seen;
    // Gives back a new, reversed array and notes the size of each input, which shows that managed
    // code really reached this function.
    Bind("Binary", "Transform", [&](const std::vector<Value>& args) -> Value {
        const Bytes& image = *std::get<SharedBytes>(args.at(0));
        seen.push_back(std::to_string(image.size()));
        return Share(Bytes(image.rbegin(), image.rend()));
    });
    EXPECT_EQ(*std::get<SharedBytes>(Call("Binary", "RunTransform", {Bytes3(1, 2, 3)})), (Bytes{3, 2, 1}));
    // The result is a new array, so managed code finds that it is not the one it passed in.
    EXPECT_EQ(Call("Binary", "TransformKeepsArray", {Bytes3(1, 2, 3)}), Value(false));
    EXPECT_THAT(seen, ElementsAre("3", "3"));

    // A function that gives back the array it was given hands the managed
    // caller its very own array.
    Bind("Binary", "Transform", [](const std::vector<Value>& args) { return args.at(0); });
    EXPECT_EQ(Call("Binary", "TransformKeepsArray", {Bytes3(1, 2, 3)}), Value(true));

    Bind("Binary", "Unpack", [](const std::vector<Value>& args) -> Value {
        // Returning std::monostate gives the managed caller null, reported as "none". For other
        // paths the result has twice the input's size, so three bytes give "6".
        if (std::get<std::string>(args.at(1)) == "/mods/none") return std::monostate{};
        return Share(Bytes(std::get<SharedBytes>(args.at(0))->size() * 2));
    });
    EXPECT_EQ(Call("Binary", "RunUnpack", {Bytes3(1, 2, 3), std::string("/mods/none")}), Value(std::string("none")));
    EXPECT_EQ(Call("Binary", "RunUnpack", {Bytes3(1, 2, 3), std::string("/mods/a")}), Value(std::string("6")));

    // A delegate type of the assembly's own works the same way.
    Bind("Binary", "Custom", [](const std::vector<Value>&) -> Value { return Share(Bytes{9}); });
    EXPECT_EQ(*std::get<SharedBytes>(Call("Binary", "RunCustom", {Bytes3(1, 2, 3)})), Bytes{9});

    // The bridge's Register bound as a C++ function, and that function in
    // turn stored as a delegate and reached from C#.
    NativeFunction registerResource = BindStatic(Fixture().GetType("Resources")->FindMethod("Register"));
    registerResource({std::string("ModA"), std::string("icons.png"), Bytes3(1, 2, 3)});
    Bind("Binary", "Register", registerResource);
    Call("Binary", "RunRegister", {std::string("ModB"), std::string("data.bin"), Share(Bytes(10))});
    // The first record comes from the direct call and the second through the delegate; the numbers
    // are the array sizes, 3 and 10.
    EXPECT_EQ(Fixture().GetType("Resources")->FindProperty("Registered")->Get(),
              Value(std::string("ModA/icons.png:3,ModB/data.bin:10")));

    auto object = Runtime().LoadedAssemblies();
    auto mscorlib = std::find_if(object.begin(), object.end(), [](auto& a) { return a->Name() == "mscorlib"; });
    ASSERT_NE(mscorlib, object.end());
    // ToString is an instance method, and without an object to call it on BindStatic refuses it.
    EXPECT_THROW(BindStatic((*mscorlib)->GetType("System.Object")->FindMethod("ToString")), NotSupportedError);
    // Binary is an ordinary class and not a delegate type, so the runtime refuses to build a
    // delegate from it.
    EXPECT_THROW(Runtime().CreateDelegate(*Fixture().GetType("Binary"), [](auto&) { return Value(); }), ManagedError);
}

TEST(MonoRuntime, CppFailuresReachManagedCallersAsDotNetExceptions) {
    // Pairs a C++ failure with the type and message that a catch block in C# sees. A standard
    // exception without a .NET counterpart arrives as plain System.Exception.
    struct Case {
        std::function<void()> raise;
        const char* caught;
    } cases[] = {
        {[] { throw InvalidDataError("bad image"); }, "System.IO.InvalidDataException: bad image"},
        {[] { throw IoError("disk gone"); }, "System.IO.IOException: disk gone"},
        {[] { throw FileNotFoundError("no file"); }, "System.IO.FileNotFoundException: no file"},
        {[] { throw MissingMethodError("no hook"); }, "System.MissingMethodException: no hook"},
        {[] { throw std::runtime_error("plain"); }, "System.Exception: plain"},
        {[] { Call("Resources", "Fail", {std::string("from C#")}); },
         "System.Reflection.TargetInvocationException: Exception has been thrown by the target of an invocation."},
    };
    for (const Case& c : cases) {
        // Capturing c by reference is fine here because the call follows in the same round, and
        // the next round binds a new function.
        Bind("Binary", "Transform", [&](const std::vector<Value>&) -> Value {
            c.raise();
            return std::monostate{};
        });
        // In the last case the function itself calls managed code that throws. The caller then
        // sees the TargetInvocationException from that inner call, not the exception beneath it.
        EXPECT_EQ(Call("Binary", "CatchTransform", {Bytes3(1, 2, 3)}), Value(std::string(c.caught)));
    }
    // Uncaught in C#, the failure comes back to C++ through the invocation.
    Bind("Binary", "Transform", [](const std::vector<Value>&) -> Value { throw InvalidDataError("deep"); });
    try {
        Call("Binary", "RunTransform", {Bytes3(1, 2, 3)});
        FAIL() << "the failure must come back";
    } catch (const ManagedError& error) {
        // The outer error is the wrapper made by reflection. The exception that was thrown hangs
        // below it as Cause, which has to be rethrown to be inspected.
        ASSERT_TRUE(error.Cause());
        try {
            std::rethrow_exception(error.Cause());
        } catch (const ManagedError& inner) {
            EXPECT_EQ(inner.Kind(), "System.IO.InvalidDataException");
            EXPECT_EQ(inner.Message(), "deep");
        }
    }
}

TEST(MonoRuntime, RunAtLoadMethodsAreFoundByTheirAttributeAndInvoked) {
    auto hooks = Fixture().GetType("Fixture.Hooks");
    std::vector<std::string> found;
    std::vector<std::shared_ptr<Method>> runAtLoad;
    for (auto& method : hooks->Methods()) {
        // A hook must be static and take no parameters. WithParameter carries the attribute too,
        // as checked below, but is passed over here.
        if (!method->IsStatic() || !method->Parameters().empty()) continue;
        auto attribute = method->Attribute(engine::kRunAtLoadAttribute);
        if (!attribute) continue;
        EXPECT_EQ(attribute->TypeName(), engine::kRunAtLoadAttribute);
        // The attribute's argument is read by name and comes back as a 32-bit integer; std::get
        // would throw if the value had another type.
        found.push_back(method->Name() + "=" + std::to_string(std::get<std::int32_t>(attribute->Get("loadType"))));
        runAtLoad.push_back(method);
    }
    // The order matters further down: index 0 is AfterScene, 1 is BeforeScene and 2 is Failing.
    EXPECT_THAT(found, ElementsAre("AfterScene=0", "BeforeScene=1", "Failing=3"));
    EXPECT_THAT(hooks->FindMethod("Plain")->AttributeTypeNames(), ElementsAre("System.ObsoleteAttribute"));
    EXPECT_EQ(hooks->FindMethod("Plain")->Attribute(engine::kRunAtLoadAttribute), nullptr);
    EXPECT_THAT(hooks->FindMethod("WithParameter")->AttributeTypeNames(), ElementsAre(engine::kRunAtLoadAttribute));
    // A hook need not be public to be found and invoked.
    EXPECT_FALSE(runAtLoad[0]->IsPublic());
    EXPECT_EQ(runAtLoad[0]->DeclaringType()->Name(), "Hooks");
    EXPECT_EQ(runAtLoad[0]->DeclaringType()->FullName(), "Fixture.Hooks");
    EXPECT_THROW(runAtLoad[0]->Attribute(engine::kRunAtLoadAttribute)->Get("missing"), KeyNotFoundError);

    runAtLoad[0]->Invoke({});
    runAtLoad[1]->Invoke({});
    // The hooks append to a static field, so the text records both the calls and their order. It
    // would grow if another test ran these hooks first.
    EXPECT_EQ(hooks->FindField("Ran")->Get(), Value(std::string("after;before;")));

    // The failing one: reflection wraps the method's own exception, which
    // keeps its inner exception and stack traces.
    try {
        runAtLoad[2]->Invoke({});
        FAIL() << "the hook must fail";
    } catch (const ManagedError& error) {
        EXPECT_EQ(error.Kind(), "System.Reflection.TargetInvocationException");
        // FailureText is expected to agree with Text for a managed error.
        EXPECT_EQ(FailureText(error), error.Text());
        ASSERT_TRUE(error.Cause());
        try {
            std::rethrow_exception(error.Cause());
        } catch (const ManagedError& hook) {
            EXPECT_EQ(hook.Kind(), "System.InvalidOperationException");
            EXPECT_EQ(hook.Message(), "hook failed");
            EXPECT_THAT(hook.StackTrace(), HasSubstr("Fixture.Hooks.Wrap"));
            // .NET prints the inner exception after "--->", so one text holds both exceptions with
            // their traces.
            EXPECT_THAT(hook.Text(), HasSubstr("System.InvalidOperationException: hook failed ---> "
                                               "System.ArgumentException: inner cause"));
            EXPECT_THAT(hook.Text(), HasSubstr("at Fixture.Hooks.Inner"));
            EXPECT_THAT(hook.Text(), HasSubstr("--- End of inner exception stack trace ---"));
            EXPECT_THAT(hook.Text(), HasSubstr("at Fixture.Hooks.Wrap"));
            // FullText lists the messages from the outermost exception inwards, one per line and
            // without stack traces.
            EXPECT_EQ(hook.FullText(),
                      "System.InvalidOperationException: hook failed\nSystem.ArgumentException: inner cause");
        }
    }
}

TEST(MonoRuntime, TypesThatFailToLoadAreLeftOut) {
    // Loads EngineAttributes.dll through the fixture before the assembly whose Hook method is
    // checked for the run-at-load attribute.
    Fixture();
    auto partly = Runtime().LoadAssembly(core::ReadFile(FixturePath("PartlyLoading.dll")));
    std::vector<std::string> names;
    for (auto& type : partly->Types()) names.push_back(type->FullName());
    // Broken cannot be loaded, yet listing the types does not fail: it is left out, lookup gives
    // null for it, and the remaining type still works.
    EXPECT_THAT(names, ElementsAre("Survivor"));
    EXPECT_EQ(partly->FindType("Broken"), nullptr);
    auto hook = partly->GetType("Survivor")->FindMethod("Hook");
    ASSERT_NE(hook->Attribute(engine::kRunAtLoadAttribute), nullptr);
    hook->Invoke({});
    EXPECT_EQ(partly->GetType("Survivor")->FindField("Ran")->Get(), Value(std::string("hook;")));
}

// Full collections until the finalizers have run.
void CollectGarbage() {
    // There is no direct call for a collection here, so the methods of System.GC are looked up in
    // mscorlib and invoked like other managed methods.
    for (auto& assembly : Runtime().LoadedAssemblies()) {
        if (assembly->Name() != "mscorlib") continue;
        for (auto& method : assembly->GetType("System.GC")->Methods()) {
            // Collect has overloads that take a generation; the check for no parameters picks the
            // one that collects fully.
            if ((method->Name() == "Collect" || method->Name() == "WaitForPendingFinalizers") &&
                method->Parameters().empty()) {
                method->Invoke({});
            }
        }
    }
}

TEST(MonoRuntime, AFunctionLivesAsLongAsItsDelegate) {
    auto sentinel = std::make_shared<int>(7);
    // The weak pointer shows whether the bound function still exists without keeping it alive.
    std::weak_ptr<int> watch = sentinel;
    // The delegate is only ever touched on short-lived threads, so that no
    // stale copy of it on this thread's stack keeps it alive.
    std::thread([&, kept = std::move(sentinel)] {
        // The value moves from the test into the thread's lambda, and from there a copy goes into
        // the bound function. Once the thread is joined, the function behind the delegate holds
        // the last owner.
        Bind("Binary", "Custom", [kept](const std::vector<Value>&) -> Value { return Share(Bytes(*kept)); });
    }).join();
    // The static field still refers to the delegate, so collections must leave the function in
    // place.
    for (int i = 0; i < 2; ++i) CollectGarbage();
    EXPECT_FALSE(watch.expired());
    std::thread([] {
        // The function returns as many bytes as the number it holds, so 7 shows that its captured
        // state is intact.
        EXPECT_EQ(std::get<SharedBytes>(Call("Binary", "RunCustom", {Bytes3(1, 2, 3)}))->size(), 7u);
    }).join();

    // Setting null removes the field's reference, which leaves the delegate free to be collected.
    StaticField("Binary", "Custom")->Set(std::monostate{});
    // One collection may not be enough for the finalizer to run and release the function, so up to
    // ten are tried, stopping as soon as it is gone.
    for (int i = 0; i < 10 && !watch.expired(); ++i) CollectGarbage();
    EXPECT_TRUE(watch.expired());
}

TEST(MonoRuntime, WorksFromOtherThreads) {
    // The boot loads and binds on its worker thread; the launcher invokes on
    // the main thread.
    std::atomic<int> calls{0};
    // The binding outlives the thread that made it, because the delegate is held by a static field
    // and not by the thread.
    std::thread worker([&] {
        Bind("Binary", "Transform", [&](const std::vector<Value>& args) {
            ++calls;
            return args.at(0);
        });
        Call("Fixture.State", "Add", {std::int32_t{1}, std::int32_t{1}});
    });
    worker.join();
    EXPECT_EQ(Call("Binary", "TransformKeepsArray", {Bytes3(1, 2, 3)}), Value(true));
    std::thread caller([&] { Call("Binary", "RunTransform", {Bytes3(1, 2, 3)}); });
    caller.join();
    // One call came from the main thread and one from the second thread; the worker bound the
    // function but called just Add.
    EXPECT_EQ(calls.load(), 2);
}

}  // namespace
}  // namespace vesk::runtime
