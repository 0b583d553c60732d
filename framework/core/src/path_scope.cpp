#include "fw/path_scope.hpp"

#include "fw/log.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

namespace fw {

namespace stdfs = std::filesystem;

namespace {

// Run-time admissions are kept as a kind letter followed by the canonical path.
constexpr char admit_file = 'f';
constexpr char admit_children = 'd'; // the folder and the names directly in it
constexpr char admit_tree = 'r';     // the folder and everything below it

// The names of an absolute path, without empty and "." names.
std::vector<std::string> names_of(std::string_view path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view name = path.substr(start, end - start);
        if (!name.empty() && name != ".")
            names.emplace_back(name);
        start = end + 1;
    }
    return names;
}

bool is_glob(std::string_view name) {
    return name.find('*') != std::string_view::npos;
}

bool hidden(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

// "*" matches any run of characters within one name; a name that begins with a dot is matched
// only by a pattern that begins with a dot.
bool match_name(std::string_view pattern, std::string_view name) {
    if (hidden(name) && !hidden(pattern))
        return false;
    std::size_t p = 0, n = 0;
    std::optional<std::size_t> star_p;
    std::size_t star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = p++;
            star_n = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star_p) {
            p = *star_p + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// "**" stands for any number of names, none of which begins with a dot.
bool match_names(const std::vector<std::string>& pattern, std::size_t p,
                 const std::vector<std::string>& path, std::size_t i) {
    if (p == pattern.size())
        return i == path.size();
    if (pattern[p] == "**") {
        if (match_names(pattern, p + 1, path, i))
            return true;
        return i < path.size() && !hidden(path[i]) && match_names(pattern, p, path, i + 1);
    }
    return i < path.size() && match_name(pattern[p], path[i]) &&
           match_names(pattern, p + 1, path, i + 1);
}

stdfs::path weakly_canonical_or_same(const stdfs::path& p) {
    std::error_code ec;
    auto c = stdfs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

// The absolute path a pattern names, with its variable replaced and the part before the first
// wildcard resolved (so that a data folder reached through a symlink still matches); nullopt for
// a pattern that can't name anything here.
std::optional<std::string> expand(const std::string& pattern,
                                  const std::map<std::string, stdfs::path>& variables) {
    std::string text = pattern;
    if (!text.empty() && text.front() == '$') {
        auto slash = text.find('/');
        std::string name = text.substr(0, slash);
        auto it = variables.find(name);
        if (it == variables.end() || it->second.empty()) {
            log::warn("path scope: unknown variable in pattern " + pattern);
            return std::nullopt;
        }
        text = it->second.string() + (slash == std::string::npos ? "" : text.substr(slash));
    }
    if (text.empty() || text.front() != '/') {
        log::warn("path scope: pattern is not an absolute path: " + pattern);
        return std::nullopt;
    }
    auto names = names_of(text);
    stdfs::path literal = "/";
    std::size_t i = 0;
    for (; i < names.size() && !is_glob(names[i]); ++i) {
        if (names[i] == "..") {
            log::warn("path scope: pattern with \"..\" ignored: " + pattern);
            return std::nullopt;
        }
        literal /= names[i];
    }
    std::string out = weakly_canonical_or_same(literal).string();
    for (; i < names.size(); ++i) {
        if (out.back() != '/')
            out += '/';
        out += names[i];
    }
    return out;
}

std::vector<std::string> expand_all(const std::vector<std::string>& patterns,
                                    const std::map<std::string, stdfs::path>& variables) {
    std::vector<std::string> out;
    for (const auto& p : patterns)
        if (auto e = expand(p, variables))
            out.push_back(std::move(*e));
    return out;
}

// Where a path leads: `location` is the entry itself (its folder resolved, its own name kept),
// `target` is what it resolves to (the same unless the entry is a symlink).
struct Resolved {
    stdfs::path location;
    stdfs::path target;
};

// As many links as the system follows in one path before it gives up on a loop.
constexpr int max_link_hops = 40;

// Follows `names` from the resolved folder `folder`, resolving every symlink met on the way,
// also one whose target doesn't exist (yet). Names past the deepest existing entry are taken as
// they are, since nothing there can be a link. nullopt for a loop of links.
std::optional<stdfs::path> walk(stdfs::path folder, const std::vector<std::string>& names,
                                bool& exists, int& hops) {
    for (const auto& name : names) {
        if (name == "..") { // only in a link's target: a page's path never gets here with one
            folder = folder.parent_path();
            continue;
        }
        stdfs::path next = folder / name;
        if (!exists) {
            folder = std::move(next);
            continue;
        }
        std::error_code ec;
        auto st = stdfs::symlink_status(next, ec);
        if (ec || st.type() == stdfs::file_type::not_found) {
            exists = false;
            folder = std::move(next);
            continue;
        }
        if (st.type() != stdfs::file_type::symlink) {
            folder = std::move(next);
            continue;
        }
        if (++hops > max_link_hops)
            return std::nullopt;
        auto target = stdfs::read_symlink(next, ec);
        if (ec)
            return std::nullopt;
        auto resolved = walk(target.is_absolute() ? stdfs::path("/") : folder,
                             names_of(target.string()), exists, hops);
        if (!resolved)
            return std::nullopt;
        folder = std::move(*resolved);
    }
    return folder;
}

std::optional<Resolved> resolve(const std::vector<std::string>& names) {
    if (names.empty())
        return Resolved{"/", "/"};
    bool exists = true;
    int hops = 0;
    auto folder = walk("/", {names.begin(), names.end() - 1}, exists, hops);
    if (!folder)
        return std::nullopt;
    auto target = walk(*folder, {names.back()}, exists, hops);
    if (!target)
        return std::nullopt;
    return Resolved{*folder / names.back(), std::move(*target)};
}

bool starts_inside(const std::vector<std::string>& path, const std::vector<std::string>& folder) {
    if (path.size() < folder.size())
        return false;
    for (std::size_t i = 0; i < folder.size(); ++i)
        if (path[i] != folder[i])
            return false;
    return true;
}

bool admitted_at_run_time(const std::vector<std::string>& entries,
                          const std::vector<std::string>& path) {
    for (const auto& entry : entries) {
        const char kind = entry.front();
        auto names = names_of(std::string_view(entry).substr(1));
        if (kind == admit_file) {
            if (path == names)
                return true;
            continue;
        }
        if (!starts_inside(path, names))
            continue;
        std::size_t below = path.size() - names.size();
        if (below == 0)
            return true;
        if (kind == admit_children && below > 1)
            continue;
        bool any_hidden = false;
        for (std::size_t i = names.size(); i < path.size(); ++i)
            any_hidden = any_hidden || hidden(path[i]);
        if (!any_hidden)
            return true;
    }
    return false;
}

// The same file picked again and again is kept once.
void remember(std::vector<std::string>& entries, std::string entry) {
    if (std::find(entries.begin(), entries.end(), entry) == entries.end())
        entries.push_back(std::move(entry));
}

} // namespace

struct PathScope::Pattern {
    static bool any_matches(const std::vector<std::string>& patterns,
                            const std::vector<std::string>& path) {
        for (const auto& p : patterns)
            if (match_names(names_of(p), 0, path, 0))
                return true;
        return false;
    }
};

PathScope::PathScope(std::vector<std::string> allow, std::vector<std::string> deny,
                     std::map<std::string, stdfs::path> variables)
    : allow_(expand_all(allow, variables)), deny_(expand_all(deny, variables)) {}

bool PathScope::admits(const stdfs::path& canonical) const {
    auto names = names_of(canonical.string());
    if (Pattern::any_matches(deny_, names))
        return false;
    if (Pattern::any_matches(allow_, names))
        return true;
    std::lock_guard lock(mutex_);
    return admitted_at_run_time(runtime_, names);
}

Result<stdfs::path> PathScope::check(std::string_view raw) const {
    auto refuse = [&] { return fail("forbidden path: " + std::string(raw)); };
    const std::string_view decoded = raw;
    if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string_view::npos)
        return refuse();
    auto names = names_of(decoded);
    for (const auto& n : names)
        if (n == "..")
            return refuse();
    auto resolved = resolve(names);
    if (!resolved)
        return refuse();
    // Both the entry itself (which remove and rename touch) and what it leads to must be admitted.
    if (!admits(resolved->location))
        return refuse();
    if (resolved->target != resolved->location && !admits(resolved->target))
        return refuse();
    return resolved->target;
}

void PathScope::allow_file(const stdfs::path& file) {
    if (!file.is_absolute())
        return;
    auto resolved = resolve(names_of(file.lexically_normal().string()));
    if (!resolved)
        return; // a loop of links admits nothing
    std::lock_guard lock(mutex_);
    remember(runtime_, admit_file + resolved->location.string());
    remember(runtime_, admit_file + resolved->target.string());
}

void PathScope::allow_directory(const stdfs::path& dir, bool recursive) {
    if (!dir.is_absolute())
        return;
    const char kind = recursive ? admit_tree : admit_children;
    auto resolved = resolve(names_of(dir.lexically_normal().string()));
    if (!resolved)
        return;
    std::lock_guard lock(mutex_);
    remember(runtime_, admit_file + resolved->location.string());
    remember(runtime_, kind + resolved->target.string());
}

} // namespace fw
