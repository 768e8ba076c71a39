#pragma once
// The Java side of the simulated device: objects and classes that answer
// the calls the bridge passes on. Internal to the simulated device.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/android/java_bridge.h"

namespace vesk::android {

class SimulatedDevice;
class SimObject;

using SimValue = std::variant<std::monostate, bool, std::int32_t, std::int64_t, std::string, std::shared_ptr<SimObject>>;

class SimObject {
public:
    virtual ~SimObject() = default;
    virtual std::string ClassName() const = 0;
    // Instance calls, or static calls on a class object.
    virtual SimValue Call(const std::string& method, const std::vector<SimValue>& args);
    virtual SimValue Get(const std::string& field);
};

// What an intent carries to the activity it starts.
struct IntentData {
    std::string component;
    std::int32_t flags = 0;
    std::map<std::string, SimValue> extras;
};

// The class object for a fully qualified name, or null.
std::shared_ptr<SimObject> FindSimClass(SimulatedDevice& device, const std::string& name);
// A new object by class name and constructor arguments; throws
// JavaException when there is no such constructor.
std::shared_ptr<SimObject> NewSimObject(SimulatedDevice& device, const std::string& className,
                                        const std::vector<SimValue>& args);

}  // namespace vesk::android
