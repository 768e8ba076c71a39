/*
 * Plays the Java side of a simulated Android device: classes and objects are found by name, and
 * their methods and fields are matched as strings and answered from the device's settings, folders
 * and state. FindSimClass gives the object that stands for a class and its static members,
 * NewSimObject builds instances, and both are then used through the virtual Call and Get of
 * SimObject. A member that a class does not know falls through to the base versions, which throw
 * the matching Java error as a JavaException. Objects that ask the device hold a plain reference
 * to it, so it must outlive them.
 */
#include "platform/android/simulated_java.h"

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/android/android_names.h"
#include "platform/android/simulated_device.h"
#include "platform/engine/engine_names.h"

namespace vesk::android {

namespace fs = std::filesystem;

// Fallback for unknown methods: subclasses pass on what they don't handle, and the virtual
// ClassName() puts the concrete class in the message.
SimValue SimObject::Call(const std::string& method, const std::vector<SimValue>&) {
    throw JavaException("java.lang.NoSuchMethodError: no method " + method + " in " + ClassName());
}

// Classes that don't override Get, such as File or Intent, have no readable fields, so a read on
// them ends here.
SimValue SimObject::Get(const std::string& field) {
    throw JavaException("java.lang.NoSuchFieldError: no field " + field + " in " + ClassName());
}

namespace {

// Java picks a method by its signature, so a wrong count or type is reported as a missing method,
// not as a bad argument.
[[noreturn]] void WrongArguments(const std::string& className, const std::string& method) {
    throw JavaException("java.lang.NoSuchMethodError: no method " + method + " with these arguments in " + className);
}

// Reads argument i as exactly the type T, with no conversion: a 64-bit integer where std::int32_t
// is expected is refused, and so is null (std::monostate). The result refers into args and is
// valid only as long as that vector.
template <class T>
const T& Arg(const std::vector<SimValue>& args, std::size_t i, const std::string& cls, const std::string& method) {
    if (i >= args.size() || !std::holds_alternative<T>(args[i])) WrongArguments(cls, method);
    return std::get<T>(args[i]);
}

// The count must match exactly, so surplus arguments are refused too; Arg alone would not notice
// them.
void Count(const std::vector<SimValue>& args, std::size_t n, const std::string& cls, const std::string& method) {
    if (args.size() != n) WrongArguments(cls, method);
}

// Holds a path as text and never touches the disk, so the path need not exist.
class File : public SimObject {
public:
    explicit File(std::string path) : path_(std::move(path)) {}
    std::string ClassName() const override { return "java.io.File"; }
    SimValue Call(const std::string& method, const std::vector<SimValue>& args) override {
        // Both names return the constructor's text unchanged; a relative path is not made
        // absolute.
        if (method == "getAbsolutePath" || method == "getPath") {
            Count(args, 0, ClassName(), method);
            return path_;
        }
        return SimObject::Call(method, args);
    }

private:
    std::string path_;
};

class Bundle : public SimObject {
public:
    explicit Bundle(std::map<std::string, std::string> values) : values_(std::move(values)) {}
    std::string ClassName() const override { return "android.os.Bundle"; }
    SimValue Call(const std::string& method, const std::vector<SimValue>& args) override {
        if (method == "getString") {
            Count(args, 1, ClassName(), method);
            auto it = values_.find(Arg<std::string>(args, 0, ClassName(), method));
            // A missing key gives Java null, not an exception, as with Android's Bundle.
            if (it == values_.end()) return std::monostate{};
            return it->second;
        }
        return SimObject::Call(method, args);
    }

private:
    std::map<std::string, std::string> values_;
};

// A record of fields, such as PackageInfo and ApplicationInfo.
class Record : public SimObject {
public:
    Record(std::string className, std::map<std::string, SimValue> fields)
        : className_(std::move(className)), fields_(std::move(fields)) {}
    std::string ClassName() const override { return className_; }
    SimValue Get(const std::string& field) override {
        auto it = fields_.find(field);
        // The base Get throws here, so a field left out of the map is an error, while a field
        // holding std::monostate reads as null.
        if (it == fields_.end()) return SimObject::Get(field);
        return it->second;
    }

private:
    std::string className_;
    std::map<std::string, SimValue> fields_;
};

// Knows a single package, the one named in the device settings. The records it returns are copies
// of the settings at the time of the call and don't follow later changes.
class PackageManager : public SimObject {
public:
    explicit PackageManager(SimulatedDevice& device) : device_(device) {}
    std::string ClassName() const override { return "android.content.pm.PackageManager"; }
    SimValue Call(const std::string& method, const std::vector<SimValue>& args) override {
        if (method != "getPackageInfo" && method != "getApplicationInfo") return SimObject::Call(method, args);
        Count(args, 2, ClassName(), method);
        const std::string& package = Arg<std::string>(args, 0, ClassName(), method);
        std::int32_t flags = Arg<std::int32_t>(args, 1, ClassName(), method);
        const DeviceSettings& s = device_.Settings();
        // Checked before the two methods part ways, so both report a foreign package with the same
        // exception.
        if (package != s.packageName) throw JavaException("android.content.pm.PackageManager$NameNotFoundException: " + package);
        if (method == "getPackageInfo")
            return std::make_shared<Record>("android.content.pm.PackageInfo",
                                            std::map<std::string, SimValue>{{"packageName", s.packageName},
                                                                            {"versionCode", s.versionCode},
                                                                            {"versionName", s.versionName}});
        SimValue metaData = std::monostate{};
        // As on Android, metaData stays null unless the caller sets this flag, so a caller that
        // leaves it out can't read the build id.
        if (flags & kGetMetaData)
            metaData = std::make_shared<Bundle>(std::map<std::string, std::string>{{engine::kBuildIdMetaDataKey, s.buildId}});
        return std::make_shared<Record>("android.content.pm.ApplicationInfo",
                                        std::map<std::string, SimValue>{{"packageName", s.packageName},
                                                                        {"sourceDir", device_.PackagePath()},
                                                                        {"metaData", metaData}});
    }

private:
    SimulatedDevice& device_;
};

// Collects the component, flags and extras that Activity hands to the device on startActivity. The
// setters change this object and return it, so that calls can be chained as in Java.
class Intent : public SimObject {
public:
    IntentData data;
    std::string ClassName() const override { return kIntentClass; }
    SimValue Call(const std::string& method, const std::vector<SimValue>& args) override {
        if (method == "setClassName") {
            Count(args, 2, ClassName(), method);
            // The component is the second argument; the first one counts towards the two but is
            // not stored.
            data.component = Arg<std::string>(args, 1, ClassName(), method);
        } else if (method == "addFlags" || method == "setFlags") {
            Count(args, 1, ClassName(), method);
            std::int32_t flags = Arg<std::int32_t>(args, 0, ClassName(), method);
            // addFlags keeps the bits already set and setFlags replaces them: with flags at 1,
            // adding 4 gives 5, while setting 4 gives 4.
            data.flags = method == "addFlags" ? (data.flags | flags) : flags;
        } else if (method == "putExtra") {
            Count(args, 2, ClassName(), method);
            const SimValue& value = args[1];
            // Only booleans, integers and strings can be extras; null and object references are
            // refused.
            if (std::holds_alternative<std::monostate>(value) || std::holds_alternative<std::shared_ptr<SimObject>>(value))
                WrongArguments(ClassName(), method);
            // A second putExtra with the same key replaces the first value.
            data.extras[Arg<std::string>(args, 0, ClassName(), method)] = value;
        } else {
            return SimObject::Call(method, args);
        }
        // Gives the caller a shared owner of this same intent; the result would be null if self_
        // had not been set after construction.
        return self_.lock();
    }
    // Weak, because a shared pointer to itself would keep the intent alive for good.
    std::weak_ptr<Intent> self_;
};

class StatFs : public SimObject {
public:
    StatFs(SimulatedDevice& device, std::string path) : device_(device), path_(std::move(path)) {
        std::error_code ec;
        // The path is looked up on the host's file system as given. The error code overload makes
        // a failed check count as not found, so it also ends in the Java exception and not in a
        // C++ file system error.
        if (!fs::exists(path_, ec)) throw JavaException("java.lang.IllegalArgumentException: Invalid path: " + path_);
    }
    std::string ClassName() const override { return kStatFsClass; }
    SimValue Call(const std::string& method, const std::vector<SimValue>& args) override {
        if (method != "getAvailableBytes") return SimObject::Call(method, args);
        Count(args, 0, ClassName(), method);
        // A free space value in the settings wins over the real disk, so a full or nearly full
        // device can be simulated.
        if (device_.Settings().freeBytes) return *device_.Settings().freeBytes;
        std::error_code ec;
        fs::space_info space = fs::space(path_, ec);
        if (ec) throw JavaException("java.lang.IllegalArgumentException: Invalid path: " + path_);
        // The cast picks the 64-bit integer alternative, since Java's getAvailableBytes returns a
        // long.
        return static_cast<std::int64_t>(space.available);
    }

private:
    SimulatedDevice& device_;
    std::string path_;
};

// The app's current activity, through which it reaches the package, the OBB folder and other
// activities. It keeps no state of its own and passes each request to the device.
class Activity : public SimObject {
public:
    explicit Activity(SimulatedDevice& device) : device_(device) {}
    std::string ClassName() const override { return "com.unity3d.player.UnityPlayerActivity"; }
    SimValue Call(const std::string& method, const std::vector<SimValue>& args) override {
        if (method == "getPackageCodePath") {
            Count(args, 0, ClassName(), method);
            return device_.PackagePath();
        }
        if (method == "getPackageName") {
            Count(args, 0, ClassName(), method);
            return device_.Settings().packageName;
        }
        if (method == "getObbDir") {
            Count(args, 0, ClassName(), method);
            // Android makes the folder when the app asks for it.
            fs::create_directories(device_.ObbFolder());
            return std::make_shared<File>(device_.ObbFolder());
        }
        if (method == "getPackageManager") {
            Count(args, 0, ClassName(), method);
            return std::make_shared<PackageManager>(device_);
        }
        if (method == "startActivity") {
            Count(args, 1, ClassName(), method);
            auto intent = std::dynamic_pointer_cast<Intent>(Arg<std::shared_ptr<SimObject>>(args, 0, ClassName(), method));
            // Null has already been refused by Arg; this catches objects of another class.
            if (!intent) WrongArguments(ClassName(), method);
            device_.StartActivity(intent->data);
            return std::monostate{};
        }
        return SimObject::Call(method, args);
    }

private:
    SimulatedDevice& device_;
};

// A class with static members answered by functions.
class StaticClass : public SimObject {
public:
    using Method = std::function<SimValue(const std::vector<SimValue>&)>;
    // Fields are functions too, so a value is worked out at each read and not when the class
    // object is made.
    StaticClass(std::string name, std::map<std::string, Method> methods, std::map<std::string, std::function<SimValue()>> fields)
        : name_(std::move(name)), methods_(std::move(methods)), fields_(std::move(fields)) {}
    std::string ClassName() const override { return name_; }
    SimValue Call(const std::string& method, const std::vector<SimValue>& args) override {
        auto it = methods_.find(method);
        if (it == methods_.end()) return SimObject::Call(method, args);
        // The count and types are not checked here; each function checks its own arguments.
        return it->second(args);
    }
    SimValue Get(const std::string& field) override {
        auto it = fields_.find(field);
        if (it == fields_.end()) return SimObject::Get(field);
        return it->second();
    }

private:
    std::string name_;
    std::map<std::string, Method> methods_;
    std::map<std::string, std::function<SimValue()>> fields_;
};

// Checks for a single argument that is the activity. Null is tested first because Arg would report
// it as a missing method, whereas here it gives a NullPointerException.
void NeedActivity(const std::vector<SimValue>& args, const std::string& cls, const std::string& method) {
    Count(args, 1, cls, method);
    if (std::holds_alternative<std::monostate>(args[0]))
        throw JavaException("java.lang.NullPointerException: " + method + " needs an activity");
    if (!std::dynamic_pointer_cast<Activity>(Arg<std::shared_ptr<SimObject>>(args, 0, cls, method)))
        WrongArguments(cls, method);
}

}  // namespace

// Builds a new class object on each call, so two lookups of one name give different objects. The
// lambdas hold the device by reference but copy the name, because the caller's string may be gone
// when they run.
std::shared_ptr<SimObject> FindSimClass(SimulatedDevice& device, const std::string& name) {
    if (name == engine::kPlayerJavaClass)
        return std::make_shared<StaticClass>(name, std::map<std::string, StaticClass::Method>{},
                                             std::map<std::string, std::function<SimValue()>>{
                                                 {"currentActivity", [&device]() -> SimValue { return device.Activity(); }}});
    if (name == kProcessClass)
        return std::make_shared<StaticClass>(
            name,
            std::map<std::string, StaticClass::Method>{{"myPid",
                                                        [name](const std::vector<SimValue>& args) -> SimValue {
                                                            Count(args, 0, name, "myPid");
                                                            // The id of the real host process running the
                                                            // simulation.
                                                            return static_cast<std::int32_t>(::getpid());
                                                        }}},
            std::map<std::string, std::function<SimValue()>>{});
    if (name == kSharedStorageClass)
        return std::make_shared<StaticClass>(
            name,
            std::map<std::string, StaticClass::Method>{
                {"root",
                 [&device, name](const std::vector<SimValue>& args) -> SimValue {
                     Count(args, 0, name, "root");
                     return device.ContentRoot();
                 }},
                {"ready",
                 [&device, name](const std::vector<SimValue>& args) -> SimValue {
                     NeedActivity(args, name, "ready");
                     // Asked anew on each call, so a grant made after the class was looked up is
                     // seen.
                     return device.StorageReady();
                 }},
                {"request",
                 [&device, name](const std::vector<SimValue>& args) -> SimValue {
                     NeedActivity(args, name, "request");
                     device.RequestStorage();
                     // Returns null whatever the outcome; the caller learns the answer by calling
                     // "ready".
                     return std::monostate{};
                 }}},
            std::map<std::string, std::function<SimValue()>>{});
    // These classes have no static members here, but must be found by name; their instances come
    // from NewSimObject.
    if (name == kIntentClass || name == kStatFsClass || name == "java.io.File")
        return std::make_shared<StaticClass>(name, std::map<std::string, StaticClass::Method>{},
                                             std::map<std::string, std::function<SimValue()>>{});
    return nullptr;
}

std::shared_ptr<SimObject> NewSimObject(SimulatedDevice& device, const std::string& className,
                                        const std::vector<SimValue>& args) {
    if (className == kIntentClass) {
        Count(args, 0, className, "<init>");
        auto intent = std::make_shared<Intent>();
        // Must follow make_shared, as the constructor can't yet reach the shared pointer that owns
        // the object; without it the setters would return null.
        intent->self_ = intent;
        return intent;
    }
    if (className == kStatFsClass) {
        Count(args, 1, className, "<init>");
        return std::make_shared<StatFs>(device, Arg<std::string>(args, 0, className, "<init>"));
    }
    if (className == "java.io.File") {
        Count(args, 1, className, "<init>");
        return std::make_shared<File>(Arg<std::string>(args, 0, className, "<init>"));
    }
    // Tells an unknown class from a known one that can't be constructed, such as the process
    // class.
    if (!FindSimClass(device, className)) throw JavaException("java.lang.ClassNotFoundException: " + className);
    throw JavaException("java.lang.NoSuchMethodError: no constructor for " + className);
}

const std::shared_ptr<SimObject>& SimulatedDevice::Activity() {
    // Made on first use and then kept, so callers get the same activity each time. The word
    // "class" is needed because inside this member function the plain name Activity means the
    // function itself.
    if (!activity_) activity_ = std::make_shared<class Activity>(*this);
    return activity_;
}

}  // namespace vesk::android
