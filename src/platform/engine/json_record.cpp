/*
 * Wraps parsed JSON objects in read-only records whose getters fall back to a default instead of
 * throwing. Each way of making a record wraps an object, never an array or a plain value, and the
 * lookups rely on that. Copies share one immutable value, while nested records get their own copy
 * of their part.
 */
#include "platform/engine/json_record.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/errors.h"

namespace vesk::engine {

// Defined here so that the JSON library stays out of the header.
struct JsonRecord::Value {
    nlohmann::json json;
};

JsonRecord::JsonRecord() : value_(std::make_shared<Value>(Value{nlohmann::json::object()})) {}
JsonRecord::~JsonRecord() = default;
JsonRecord::JsonRecord(const JsonRecord&) = default;
JsonRecord& JsonRecord::operator=(const JsonRecord&) = default;
JsonRecord::JsonRecord(std::shared_ptr<const Value> value) : value_(std::move(value)) {}

JsonRecord JsonRecord::Parse(const std::string& text) {
    // The false turns off the library's exceptions; bad text gives a discarded value, reported
    // below as InvalidDataError.
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) throw InvalidDataError("JSON parse error: the text is not valid JSON.");
    if (!json.is_object()) throw InvalidDataError("JSON parse error: the text is not a JSON object.");
    return JsonRecord(std::make_shared<Value>(Value{std::move(json)}));
}

namespace {
const nlohmann::json* Field(const nlohmann::json& object, const std::string& name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}
}  // namespace

// True for a field holding null too, although the typed getters then give their fallback.
bool JsonRecord::Has(const std::string& field) const { return Field(value_->json, field) != nullptr; }

std::string JsonRecord::Text(const std::string& field, const std::string& fallback) const {
    const nlohmann::json* v = Field(value_->json, field);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

int JsonRecord::Int(const std::string& field, int fallback) const {
    const nlohmann::json* v = Field(value_->json, field);
    if (!v || !v->is_number()) return fallback;
    double d = v->get<double>();
    // Checked before the cast, which is undefined for values outside int. 3.9 gives 3 and -3.9
    // gives -3, but 3000000000 gives the fallback.
    if (!std::isfinite(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return fallback;
    return static_cast<int>(d);
}

double JsonRecord::Number(const std::string& field, double fallback) const {
    const nlohmann::json* v = Field(value_->json, field);
    return v && v->is_number() ? v->get<double>() : fallback;
}

bool JsonRecord::Bool(const std::string& field, bool fallback) const {
    const nlohmann::json* v = Field(value_->json, field);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

std::vector<std::string> JsonRecord::TextList(const std::string& field) const {
    std::vector<std::string> out;
    const nlohmann::json* v = Field(value_->json, field);
    if (v && v->is_array())
        for (const auto& item : *v)
            if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// Skipped items leave no gap, so positions may differ from those in the JSON array.
std::vector<JsonRecord> JsonRecord::RecordList(const std::string& field) const {
    std::vector<JsonRecord> out;
    const nlohmann::json* v = Field(value_->json, field);
    if (v && v->is_array())
        for (const auto& item : *v)
            if (item.is_object()) out.push_back(JsonRecord(std::make_shared<Value>(Value{item})));
    return out;
}

JsonRecord JsonRecord::Record(const std::string& field) const {
    const nlohmann::json* v = Field(value_->json, field);
    if (v && v->is_object()) return JsonRecord(std::make_shared<Value>(Value{*v}));
    // An empty record, so chained lookups through a missing field end in their fallbacks.
    return JsonRecord();
}

}  // namespace vesk::engine
