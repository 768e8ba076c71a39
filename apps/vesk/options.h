#pragma once
// Command-line options of the form "--name value" and "--switch".

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk::app {

class Options {
public:
    // `valued` options take the next argument as their value; `switches`
    // take none. An unknown argument or a missing value throws
    // InvalidDataError naming it.
    Options(const std::vector<std::string>& args, const std::set<std::string>& valued,
            const std::set<std::string>& switches = {});

    // The option's value, or the empty text when it was not given.
    std::string Text(const std::string& name) const;
    std::optional<std::string> Optional(const std::string& name) const;
    bool Has(const std::string& name) const;

private:
    std::map<std::string, std::string> values_;
};

}  // namespace vesk::app
