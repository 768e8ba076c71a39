#pragma once
// The engine's JSON reader for plain records: an object whose fields are
// read by name, a missing field or one of another kind giving the default.
// A text that is not a JSON object throws InvalidDataError.

#include <memory>
#include <string>
#include <vector>

namespace vesk::engine {

class JsonRecord {
public:
    static JsonRecord Parse(const std::string& text);

    bool Has(const std::string& field) const;
    std::string Text(const std::string& field, const std::string& fallback = "") const;
    int Int(const std::string& field, int fallback = 0) const;
    double Number(const std::string& field, double fallback = 0) const;
    bool Bool(const std::string& field, bool fallback = false) const;
    // Items of other kinds are skipped.
    std::vector<std::string> TextList(const std::string& field) const;
    std::vector<JsonRecord> RecordList(const std::string& field) const;
    JsonRecord Record(const std::string& field) const;

    JsonRecord();
    ~JsonRecord();
    JsonRecord(const JsonRecord&);
    JsonRecord& operator=(const JsonRecord&);

private:
    struct Value;
    explicit JsonRecord(std::shared_ptr<const Value> value);
    std::shared_ptr<const Value> value_;
};

}  // namespace vesk::engine
