/*
 * Keeps two text files in step: the program's desktop entry, which lists the types it can open,
 * and mimeapps.list, which says which entry is the default or an extra offer for a type. A change
 * reads the whole file into a string, passes it through functions that work on text alone, and
 * writes the result only when it differs. Adding writes the entry first and the list second;
 * removing goes the other way round. Failures come back as a Result, and a file written before the
 * failing step stays written.
 */
#include "registration.hpp"

#include "fw/own_process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace fw::plugins::deep_link {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view defaults_group = "[Default Applications]";
constexpr std::string_view entry_group = "[Desktop Entry]";
// Programs offered for a type besides its default ("Open with"); the desktop reads it from here
// without any cache of desktop entries.
constexpr std::string_view associations_group = "[Added Associations]";

std::string_view trim(std::string_view s) {
    // The \r lets group headers and keys match in files with CRLF line ends.
    const auto blank = " \t\r";
    auto b = s.find_first_not_of(blank);
    // Without this return, an all-blank string would hand npos to substr, which throws.
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(blank) - b + 1);
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "", "b". Joining the lines again
// therefore restores a text that ends in a newline, and adds one to a text that doesn't.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        lines.emplace_back(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

// The key of a "key=value" line, or nothing for comments, groups and blank lines.
std::optional<std::string_view> key_of(std::string_view line) {
    auto t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == '[')
        return std::nullopt;
    auto eq = t.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return trim(t.substr(0, eq));
}

std::string_view value_of(std::string_view line) {
    auto t = trim(line);
    // Expects a line that key_line found, so there is an '='. Only the first one splits: "a=b=c"
    // has the value "b=c".
    return trim(t.substr(t.find('=') + 1));
}

// The lines of a group: [first, end), after its header; nothing when the group is absent.
std::optional<std::pair<std::size_t, std::size_t>> group(const std::vector<std::string>& lines,
                                                         std::string_view name) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trim(lines[i]) != name)
            continue;
        // The range runs to the next line that starts with '[' or to the end of the file, so it
        // includes comments and blank lines. For "[A]", "x=1", "", "[B]" the group [A] is [1, 3).
        // Only the first group of a given name is found.
        std::size_t end = i + 1;
        while (end < lines.size() && !trim(lines[end]).starts_with('['))
            ++end;
        return std::pair{i + 1, end};
    }
    return std::nullopt;
}

// The first line with the key wins. Keys are compared whole, so x-scheme-handler/velmora-beta
// isn't taken for x-scheme-handler/velmora.
std::optional<std::size_t> key_line(const std::vector<std::string>& lines,
                                    std::pair<std::size_t, std::size_t> range,
                                    std::string_view key) {
    for (std::size_t i = range.first; i < range.second; ++i)
        if (key_of(lines[i]) == key)
            return i;
    return std::nullopt;
}

// With "other.desktop;velmora.desktop;" this is "other.desktop": an entry further down the list
// doesn't count as the default. Without a semicolon the whole value is the item.
std::string first_item(std::string_view list) {
    return std::string(trim(list.substr(0, list.find(';'))));
}

Result<std::string> read_text(const fs::path& file) {
    std::error_code ec;
    // A missing file reads as empty text, so creating a file and editing one take the same path. A
    // file that exists but can't be opened has to be an error, or the caller would replace its
    // content as if it had been empty.
    if (!fs::exists(file, ec))
        return std::string();
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail("couldn't read " + file.string());
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The new text goes to a sibling temporary file that then takes the old one's place, so a reader
// never sees half a file. A symlinked file (a managed dotfile) keeps its link.
Result<void> write_atomically(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::path target = file;
    // A rename onto a symlink would replace the link itself, so the real path is taken first. That
    // also puts the temporary file in the real file's folder, and a rename can't cross file
    // systems.
    if (fs::is_symlink(file, ec)) {
        auto resolved = fs::weakly_canonical(file, ec);
        if (!ec)
            target = resolved;
    }
    // The error isn't checked here: if the folder is still missing, mkostemp fails next and
    // reports it.
    fs::create_directories(target.parent_path(), ec);
    std::string tmp =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkostemp replaces the X's inside the string, so from here on tmp holds the real name, which
    // rename and unlink use.
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("couldn't write " + target.string() + ": " + std::strerror(errno));
    // mkostemp creates the file with mode 0600. The old file's mode is copied over it, or 0644 is
    // set when there is no old file.
    struct stat st {};
    ::fchmod(fd, ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    // Holds the first failure. It is copied from errno at once because the later close and unlink
    // may overwrite errno.
    int error = 0;
    // One write may take only part of the text, so the loop goes on from the first byte not yet
    // written.
    for (std::size_t at = 0; at < text.size();) {
        ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in for it; carrying on instead could
            // loop forever.
            error = n < 0 ? errno : EIO;
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    // Runs after a failure too, so the descriptor is never leaked, but doesn't hide an earlier
    // error.
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(tmp.c_str(), target.c_str()) != 0)
        error = errno;
    if (error) {
        ::unlink(tmp.c_str());
        return fail("couldn't write " + target.string() + ": " + std::strerror(error));
    }
    return {};
}

Result<void> write_if_changed(const fs::path& file, const std::string& old_text,
                              const std::string& new_text) {
    // An unchanged file isn't touched at all and keeps its inode and modification time.
    if (old_text == new_text)
        return {};
    return write_atomically(file, new_text);
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback under HOME.
Result<fs::path> xdg_dir(const char* variable, const char* fallback) {
    if (const char* v = std::getenv(variable); v && fs::path(v).is_absolute())
        return fs::path(v);
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset; otherwise the result would be a path relative to the working
    // folder.
    if (!home || !*home)
        return fail(std::string("neither ") + variable + " nor HOME is set");
    return fs::path(home) / fallback;
}

// A raw newline would end the line and let the rest of the value be read as another key, so it
// becomes the two characters \n.
std::string escape_string_value(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string scheme_mime(std::string_view scheme) {
    return "x-scheme-handler/" + std::string(scheme);
}

} // namespace

std::string exec_line(const fs::path& executable) {
    // An argument with a reserved character is quoted, and inside the quotes ", `, $ and \ are
    // escaped; a literal % is doubled. Then the whole value is escaped as a string value.
    const std::string path = executable.string();
    const std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string arg;
    for (char c : path)
        arg += c == '%' ? std::string("%%") : std::string(1, c);
    // Tested on the path and not on arg, though % isn't reserved and doubling it never causes
    // quoting. In "/x/$d" the $ gets one backslash here, and escape_string_value then doubles it,
    // so the file holds two. A backslash in the path ends up as four.
    if (path.find_first_of(reserved) != std::string::npos) {
        std::string quoted = "\"";
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        arg = quoted + "\"";
    }
    // %U: several files or links in one start.
    return "Exec=" + escape_string_value(arg) + " %U";
}

// Builds the whole entry from its arguments, so keys someone else put into an existing file don't
// survive a rewrite. The same arguments give the same text, which is what lets write_if_changed
// skip the write.
std::string desktop_entry(const std::string& name, const fs::path& executable,
                          const std::vector<std::string>& mime_types, bool no_display) {
    std::string mimes;
    for (const auto& m : mime_types)
        mimes += m + ";";
    return std::string(entry_group) + "\nType=Application\nName=" + escape_string_value(name) +
           "\n" + exec_line(executable) + "\nTerminal=false\nMimeType=" + mimes + "\n" +
           (no_display ? "NoDisplay=true\n" : "");
}

// Unlike Registration::add, this replaces the entry's types with `mime_types` instead of merging
// them, and it leaves [Default Applications] alone.
Result<void> write_companion(const std::string& entry, const std::string& name,
                             const fs::path& executable,
                             const std::vector<std::string>& mime_types) {
    auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!data)
        return data.error();
    const fs::path file = *data / "applications" / entry;
    auto old_text = read_text(file);
    if (!old_text)
        return old_text.error();
    if (auto r = write_if_changed(file, *old_text, desktop_entry(name, executable, mime_types, true));
        !r)
        return r;
    auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!config)
        return config.error();
    const fs::path mimeapps = *config / "mimeapps.list";
    auto old_list = read_text(mimeapps);
    if (!old_list)
        return old_list.error();
    // All associations are gathered in memory, so the list is written at most once.
    std::string list = *old_list;
    for (const auto& t : mime_types)
        list = with_association(list, t, entry);
    return write_if_changed(mimeapps, *old_list, list);
}

std::vector<std::string> mime_types_of(std::string_view entry_text) {
    auto lines = split_lines(entry_text);
    std::vector<std::string> types;
    auto range = group(lines, entry_group);
    if (!range)
        return types;
    auto line = key_line(lines, *range, "MimeType");
    if (!line)
        return types;
    std::string_view list = value_of(lines[*line]);
    while (!list.empty()) {
        auto semi = list.find(';');
        auto item = trim(list.substr(0, semi));
        // Drops the empty items that a closing or doubled semicolon leaves: " b ; c;;" gives "b"
        // and "c".
        if (!item.empty())
            types.emplace_back(item);
        list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
    }
    return types;
}

std::optional<std::string> default_for(std::string_view mimeapps, std::string_view mime) {
    auto lines = split_lines(mimeapps);
    auto range = group(lines, defaults_group);
    if (!range)
        return std::nullopt;
    auto line = key_line(lines, *range, mime);
    if (!line)
        return std::nullopt;
    // The value is a view into the local lines, so it must be copied before returning. A key with
    // nothing after its '=' gives an empty string, not nullopt.
    return first_item(value_of(lines[*line]));
}

namespace {

// `mimeapps` with the line for `mime` in `group_name` set to `make(old value or nullopt)`; a
// missing group is added at the end, a missing line after the group's last setting.
template <typename Make>
std::string with_setting(std::string_view mimeapps, std::string_view group_name, std::string_view mime,
                         Make make) {
    auto lines = split_lines(mimeapps);
    auto range = group(lines, group_name);
    if (!range) {
        // Puts one blank line between the new group and what comes before, unless there is one
        // already or the file is empty.
        if (!lines.empty() && !trim(lines.back()).empty())
            lines.emplace_back();
        lines.emplace_back(group_name);
        lines.push_back(std::string(mime) + "=" + make(std::nullopt));
        return join_lines(lines);
    }
    if (auto line = key_line(lines, *range, mime)) {
        // The line is rebuilt, so blanks around the old '=' go: "x = a" becomes "x=b".
        lines[*line] = std::string(mime) + "=" + make(std::string(value_of(lines[*line])));
        return join_lines(lines);
    }
    // After the group's last setting, before any blank lines that part it from the next group.
    std::size_t at = range->second;
    // In a group without settings this stops at range->first, and the new line lands right below
    // the header.
    while (at > range->first && trim(lines[at - 1]).empty())
        --at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                 std::string(mime) + "=" + make(std::nullopt));
    return join_lines(lines);
}

bool lists(std::string_view list, std::string_view entry) {
    while (!list.empty()) {
        auto semi = list.find(';');
        if (trim(list.substr(0, semi)) == entry)
            return true;
        list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
    }
    return false;
}

} // namespace

std::string with_default(std::string_view mimeapps, std::string_view mime, std::string_view entry) {
    // The old value is ignored: a list of several defaults is replaced by this single entry.
    return with_setting(mimeapps, defaults_group, mime,
                        [&](const std::optional<std::string>&) { return std::string(entry); });
}

bool is_associated(std::string_view mimeapps, std::string_view mime, std::string_view entry) {
    auto lines = split_lines(mimeapps);
    auto range = group(lines, associations_group);
    if (!range)
        return false;
    auto line = key_line(lines, *range, mime);
    return line && lists(value_of(lines[*line]), entry);
}

std::string with_association(std::string_view mimeapps, std::string_view mime,
                             std::string_view entry) {
    // Returns the text as it came, without even a newline added at the end, so a repeated call
    // neither duplicates the entry nor causes a write.
    if (is_associated(mimeapps, mime, entry))
        return std::string(mimeapps);
    return with_setting(mimeapps, associations_group, mime, [&](const std::optional<std::string>& old) {
        std::string list = old.value_or("");
        // A list may lack its last semicolon; without this, "eog.desktop" and the new entry would
        // run together into one name.
        if (!list.empty() && list.back() != ';')
            list += ';';
        return list + std::string(entry) + ";";
    });
}

std::string without_default(std::string_view mimeapps, std::string_view mime,
                            std::string_view entry) {
    auto lines = split_lines(mimeapps);
    auto range = group(lines, defaults_group);
    if (!range)
        return std::string(mimeapps);
    auto line = key_line(lines, *range, mime);
    // The line goes only when the first item is `entry`, so another program's default stays. The
    // group header is kept even if nothing is left below it.
    if (!line || first_item(value_of(lines[*line])) != entry)
        return std::string(mimeapps);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*line));
    return join_lines(lines);
}

Result<Registration> Registration::for_this_program(std::string name) {
    auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!data)
        return data.error();
    auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!config)
        return config.error();
    auto found = own_executable();
    if (!found)
        return found.error();
    const std::string exe = found->string();
    // The entry is named after the executable's file: /opt/velmora/velmora gives velmora.desktop.
    // media_types stays empty for the caller to fill in.
    return Registration{*data / "applications", *config / "mimeapps.list",
                        fs::path(exe).filename().string() + ".desktop", exe, std::move(name)};
}

Result<bool> Registration::is_registered(std::string_view scheme) const {
    auto mimeapps = read_text(this->mimeapps);
    if (!mimeapps)
        return mimeapps.error();
    // A missing default is nullopt, which differs from any entry name, so it returns false here as
    // well.
    if (default_for(*mimeapps, scheme_mime(scheme)) != entry)
        return false;
    auto text = read_text(applications / entry);
    if (!text)
        return text.error();
    auto types = mime_types_of(*text);
    auto listed = [&](const std::string& t) {
        return std::find(types.begin(), types.end(), t) != types.end();
    };
    // Our entry, for this very executable.
    auto associated = [&](const std::string& t) { return is_associated(*mimeapps, t, entry); };
    // The Exec line is searched with its newlines on both sides, so a longer line can't match. If
    // the program has moved, the path differs and the answer is false. With no media types both
    // all_of checks hold.
    return listed(scheme_mime(scheme)) && std::all_of(media_types.begin(), media_types.end(), listed) &&
           std::all_of(media_types.begin(), media_types.end(), associated) &&
           text->find("\n" + exec_line(executable) + "\n") != std::string::npos;
}

Result<void> Registration::add(std::string_view scheme) const {
    const std::string mime = scheme_mime(scheme);
    auto old_entry = read_text(applications / entry);
    if (!old_entry)
        return old_entry.error();
    // Starts from the types already in the entry, so schemes registered earlier stay when another
    // is added.
    auto types = mime_types_of(*old_entry);
    for (const auto& t : media_types)
        if (std::find(types.begin(), types.end(), t) == types.end())
            types.push_back(t);
    if (std::find(types.begin(), types.end(), mime) == types.end())
        types.push_back(mime);
    // The entry comes first: if it can't be written, the list is left alone and doesn't name an
    // entry that isn't there.
    if (auto r = write_if_changed(applications / entry, *old_entry,
                                  desktop_entry(name, executable, types));
        !r)
        return r;
    auto old_list = read_text(mimeapps);
    if (!old_list)
        return old_list.error();
    std::string list = with_default(*old_list, mime, entry);
    for (const auto& t : media_types)
        list = with_association(list, t, entry);
    return write_if_changed(mimeapps, *old_list, list);
}

Result<void> Registration::remove(std::string_view scheme) const {
    const std::string mime = scheme_mime(scheme);
    auto old_list = read_text(mimeapps);
    if (!old_list)
        return old_list.error();
    // The default goes first, so the list stops naming the entry before the entry drops the type.
    if (auto r = write_if_changed(mimeapps, *old_list, without_default(*old_list, mime, entry)); !r)
        return r;
    auto old_entry = read_text(applications / entry);
    if (!old_entry)
        return old_entry.error();
    // Without this, removing a scheme that was never added would create an entry.
    if (old_entry->empty())
        return {};
    auto types = mime_types_of(*old_entry);
    // The other types stay, and so does the entry file, even when no type is left in it.
    std::erase(types, mime);
    return write_if_changed(applications / entry, *old_entry,
                            desktop_entry(name, executable, types));
}

} // namespace fw::plugins::deep_link
