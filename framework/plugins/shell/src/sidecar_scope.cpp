/*
 * Decides whether a call's scope admits a program and turns its name into a file in a given
 * folder. One matching entry in the scope's "command" or "plugin" list is enough.
 */
#include "fw/own_process.hpp"
#include "fw/plugins/shell.hpp"

namespace fw::plugins::shell {
namespace {

bool admits(const json& value, std::string_view program, bool has_args) {
    if (!value.is_object())
        return false;
    auto name = value.find("name");
    auto sidecar = value.find("sidecar");
    // The whole text has to be equal: an entry named "bin/tool" doesn't admit "tool".
    if (name == value.end() || !name->is_string() || *name != program)
        return false;
    if (sidecar == value.end() || *sidecar != true)
        return false;
    // "args": true admits any argument list; without it only a call without arguments.
    auto args = value.find("args");
    return !has_args || (args != value.end() && *args == true);
}

bool any_admits(const json& scope, const char* list, std::string_view program, bool has_args) {
    // A scope without this list, or with something other than an array in its place, admits
    // nothing.
    if (!scope.is_object() || !scope.contains(list) || !scope[list].is_array())
        return false;
    for (const auto& value : scope[list])
        if (admits(value, program, has_args))
            return true;
    return false;
}

} // namespace

Result<std::filesystem::path> admitted_program(const json& scope, std::string_view program,
                                               bool has_args, const std::filesystem::path& beside) {
    const bool ok = any_admits(scope, "command", program, has_args) ||
                    any_admits(scope, "plugin", program, has_args);
    // Only the last part of the name is used: "bin/tool" becomes `beside`/tool, while "bin/" has
    // no last part and is refused even if an entry names it.
    std::filesystem::path name(program);
    if (!ok || name.filename().empty())
        return fail("program not allowed on the configured shell scope: " + std::string(program));
    return beside / name.filename();
}

std::filesystem::path executable_dir() {
    auto exe = own_executable();
    return exe ? exe->parent_path() : std::filesystem::path();
}

} // namespace fw::plugins::shell
