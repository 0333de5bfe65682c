#include "platform/process.hpp"

#include <algorithm>

extern char** environ;

namespace qb::platform {

ProcessEnvironment ProcessEnvironment::inherited() {
    ProcessEnvironment env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        env.set(text.substr(0, eq), text.substr(eq + 1));
    }
    return env;
}

void ProcessEnvironment::set(std::string_view name, std::string_view value) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return e.first == name; });
    if (it != entries_.end()) {
        it->second = std::string(value);
    } else {
        entries_.emplace_back(std::string(name), std::string(value));
    }
}

void ProcessEnvironment::remove(std::string_view name) {
    std::erase_if(entries_, [&](const auto& e) { return e.first == name; });
}

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return e.first == name; });
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

}  // namespace qb::platform
