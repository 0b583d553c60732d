// The "sign-in" plugin: the phone apps' system sign-in sheet. The desktop has no such sheet, so
// both commands answer that it is only in the phone app; the pages never call them here.
#pragma once

#include "fw/plugin.hpp"
#include "fw/result.hpp"

#include <string>
#include <variant>

namespace fw {
class App;
}

namespace plugins::sign_in {

// The plugin's managed state: the application it belongs to.
struct SignIn {
    fw::App& app;
};

// A failure of the plugin: one of the framework's, or a sheet this system doesn't have.
struct Unsupported {};
using Error = std::variant<fw::Error, Unsupported>;

// The sentence a page receives for `error`.
std::string error_text(const Error& error);

fw::Plugin init();

} // namespace plugins::sign_in
