#pragma once
// The description of a child process, shared by every caller that starts one (the resource
// preparation program, the game). Callers build a ProcessSpec and edit its environment; the
// backend turns it into a real process. Starting and following the process lives beside this
// in the platform layer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::platform {

// An environment block for a child. It starts empty or as a copy of this process's own
// environment and is changed only on the copy, so the launcher's environment never changes.
class ProcessEnvironment {
public:
    ProcessEnvironment() = default;

    // A copy of the current process's environment.
    static ProcessEnvironment inherited();

    void set(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
    [[nodiscard]] bool contains(std::string_view name) const { return get(name).has_value(); }

    // Entries in insertion order, each "name" and "value".
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& entries() const {
        return entries_;
    }

private:
    // Names compare exactly, as the Linux process environment does.
    std::vector<std::pair<std::string, std::string>> entries_;
};

enum class StdioMode {
    Inherit,  // the launcher's own stream
    Null,     // nothing in, output discarded
    Pipe,     // a pipe the caller reads or writes
};

struct ProcessSpec {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // without the program itself
    std::optional<std::filesystem::path> working_folder;
    ProcessEnvironment environment = ProcessEnvironment::inherited();
    StdioMode stdin_mode = StdioMode::Null;
    StdioMode stdout_mode = StdioMode::Null;
    StdioMode stderr_mode = StdioMode::Null;
    // Address-space limit applied in the child before the program's first instruction.
    std::optional<std::uint64_t> memory_limit_bytes;
};

}  // namespace qb::platform
