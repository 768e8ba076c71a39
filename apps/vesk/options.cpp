/*
 * Sorts command-line arguments into a map of option names to values, which the lookups then read.
 */
#include "options.h"

#include "core/errors.h"

namespace vesk::app {

Options::Options(const std::vector<std::string>& args, const std::set<std::string>& valued,
                 const std::set<std::string>& switches) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (switches.count(a)) {
            // The empty value only marks presence, so Has tells a given switch from a missing one
            // while Text does not.
            values_[a] = "";
        } else if (valued.count(a)) {
            if (i + 1 >= args.size()) throw InvalidDataError("missing value after " + a);
            // Takes the next argument whatever it looks like; a repeated option overwrites the
            // earlier value.
            values_[a] = args[++i];
        } else {
            throw InvalidDataError("unknown argument " + a);
        }
    }
}

std::string Options::Text(const std::string& name) const { return Optional(name).value_or(""); }

std::optional<std::string> Options::Optional(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool Options::Has(const std::string& name) const { return values_.count(name) != 0; }

}  // namespace vesk::app
