/*
 * Works out the per-user data, config, cache and runtime folders of an application. An absolute
 * path in the matching XDG variable wins; otherwise a fixed folder below the home folder is used.
 * Nothing is created here.
 */
#include "fw/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {
namespace {

std::filesystem::path env_path(const char* name) {
    const char* v = std::getenv(name);
    // Relative values are invalid under the XDG rules and are ignored.
    if (v && *v && v[0] == '/')
        return v;
    return {};
}

// HOME wins over the password database, so a changed environment moves every fallback folder; an
// empty path means neither source gave one.
std::filesystem::path home() {
    if (auto h = env_path("HOME"); !h.empty())
        return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

} // namespace

Result<AppPaths> AppPaths::resolve(const std::string& identifier) {
    const auto h = home();
    auto base = [&](const char* var, const char* fallback) -> std::filesystem::path {
        if (auto p = env_path(var); !p.empty())
            return p;
        if (h.empty())
            return {};
        return h / fallback;
    };
    AppPaths p;
    auto data = base("XDG_DATA_HOME", ".local/share");
    auto config = base("XDG_CONFIG_HOME", ".config");
    auto cache = base("XDG_CACHE_HOME", ".cache");
    // A missing home folder matters only if one of the three variables is unset too.
    if (data.empty() || config.empty() || cache.empty())
        return fail("couldn't find the home folder");
    p.data = data / identifier;
    p.config = config / identifier;
    p.cache = cache / identifier;
    // Unlike the other three, this folder doesn't get the identifier; the user id in the fallback
    // keeps users apart in the shared temporary folder.
    if (auto rt = env_path("XDG_RUNTIME_DIR"); !rt.empty())
        p.runtime = rt;
    else
        p.runtime =
            std::filesystem::temp_directory_path() / ("velmora-" + std::to_string(getuid()));
    return p;
}

} // namespace fw
