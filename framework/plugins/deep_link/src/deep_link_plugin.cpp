/*
 * Turns settings and start arguments into a plugin that keeps the current links, registers the
 * program's schemes and answers the page commands. plugin() fills one shared Links object, which
 * the commands capture and set-up hands to the app's state, where on_urls finds it. Set-up must
 * therefore run before on_urls can have an effect. Links from the start and from later starts pass
 * through the same scheme filter, and a later batch replaces the earlier one before pages are
 * told.
 */
#include "fw/app.hpp"
#include "fw/log.hpp"
#include "fw/own_process.hpp"
#include "fw/plugins/deep_link.hpp"
#include "registration.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

namespace fw::plugins::deep_link {
namespace {

// The program's schemes and its current links, shared by the commands and on_urls.
struct Links {
    std::vector<std::string> schemes; // lower case
    std::vector<std::string> media_types;
    json companions = json::array();
    // Guards `current` only. The fields above are filled in plugin() before the object is shared
    // and are only read afterwards, so they need no lock.
    std::mutex mutex;
    // Unset until a link of ours arrives; get_current then answers null rather than an empty list.
    std::optional<std::vector<std::string>> current;
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 can be as plain char.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Missing or wrongly typed settings give an empty list, and bad entries are skipped one by one.
// Lower case here is what lets links_among and our_scheme compare without regard to case.
std::vector<std::string> desktop_schemes(const json& settings) {
    std::vector<std::string> schemes;
    if (!settings.is_object() || !settings.contains("desktop"))
        return schemes;
    const json& desktop = settings["desktop"];
    if (!desktop.is_object() || !desktop.contains("schemes") || !desktop["schemes"].is_array())
        return schemes;
    for (const auto& s : desktop["schemes"])
        if (s.is_string() && !s.get_ref<const std::string&>().empty())
            schemes.push_back(lower(s.get<std::string>()));
    return schemes;
}

std::vector<std::string> desktop_strings(const json& settings, const char* key) {
    std::vector<std::string> out;
    if (!settings.is_object() || !settings.contains("desktop") || !settings["desktop"].is_object())
        return out;
    // value() returns a temporary; binding it to a const reference keeps it alive to the end of
    // the function.
    const json& list = settings["desktop"].value(key, json::array());
    if (list.is_array())
        for (const auto& s : list)
            if (s.is_string())
                out.push_back(s.get<std::string>());
    return out;
}

// This program's registration, with the file types it opens.
Result<Registration> registration(App& app, const Links& links) {
    auto reg = Registration::for_this_program(app.info().name);
    if (reg)
        reg->media_types = links.media_types;
    return reg;
}

// Entries of programs shipped beside this one: {"executable", "name"}, offered for the same
// file types. Written only when the program is there.
void write_companions(const Registration& reg, const Links& links) {
    for (const auto& c : links.companions) {
        if (!c.is_object() || !c.value("executable", json()).is_string() ||
            !c.value("name", json()).is_string())
            continue;
        const std::string exe = c["executable"].get<std::string>();
        // Only a bare file name is accepted, as it is joined to this program's folder: "tool"
        // passes, "../tool" and "/usr/bin/tool" don't.
        if (exe.empty() || exe.find('/') != std::string::npos)
            continue;
        const auto path = reg.executable.parent_path() / exe;
        // With an error code, a path that can't be examined counts as absent instead of throwing.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            continue;
        if (auto r = write_companion(exe + ".desktop", c["name"].get<std::string>(), path,
                                     links.media_types);
            !r)
            log::warn("couldn't write the desktop entry of " + exe + ": " + r.error().text());
    }
}

// The arguments that are links of one of our schemes.
std::vector<std::string> links_among(const std::vector<std::string>& schemes,
                                     const std::vector<std::string>& args) {
    std::vector<std::string> links;
    for (const auto& a : args) {
        // The text before the first colon is taken as the scheme: "MyApp:open" gives "myapp",
        // while "--url=myapp:open" gives "--url=myapp" and is dropped. Kept links retain their
        // original spelling.
        auto colon = a.find(':');
        if (colon == std::string::npos || colon == 0)
            continue;
        if (std::find(schemes.begin(), schemes.end(), lower(a.substr(0, colon))) != schemes.end())
            links.push_back(a);
    }
    return links;
}

std::vector<std::string> process_arguments() {
    std::vector<std::string> args = own_arguments();
    // Erasing from an empty vector is undefined, hence the check.
    if (!args.empty())
        args.erase(args.begin()); // the program itself
    return args;
}

// The scheme a register call names, when it is one of ours. Registering any other scheme would
// let a page take over links meant for other programs.
Result<std::string> our_scheme(const Links& links, const Request& req) {
    auto protocol = arg<std::string>(req, "protocol");
    if (!protocol)
        return protocol.error();
    std::string scheme = lower(*protocol);
    if (std::find(links.schemes.begin(), links.schemes.end(), scheme) == links.schemes.end())
        return fail("the scheme " + *protocol + " isn't one of this program's schemes");
    return scheme;
}

using Action = Result<json> (*)(const Registration&, const std::string& scheme);

// The shared steps of is_registered, register and unregister. The scheme is checked first, so a
// refused one never reaches the desktop files. Action is a plain function pointer, so the lambdas
// passed in can't capture anything.
Command registration_command(std::shared_ptr<Links> links, Action action) {
    return Command::sync(RunOn::blocking, [links, action](App& app, const Request& req) -> Reply {
        auto scheme = our_scheme(*links, req);
        if (!scheme)
            return scheme.error();
        auto reg = registration(app, *links);
        if (!reg)
            return reg.error();
        auto r = action(*reg, *scheme);
        if (!r)
            return r.error();
        return Body(std::move(*r));
    });
}

} // namespace

Plugin plugin(json settings, std::optional<std::vector<std::string>> start_args) {
    auto links = std::make_shared<Links>();
    links->schemes = desktop_schemes(settings);
    links->media_types = desktop_strings(settings, "mimeTypes");
    if (settings.is_object() && settings.contains("desktop") && settings["desktop"].is_object() &&
        settings["desktop"].contains("companions"))
        links->companions = settings["desktop"]["companions"];
    // The schemes must be set by now, as they decide what counts as a link. Arguments passed in
    // replace the process's own even when the list is empty.
    auto found = links_among(links->schemes, start_args ? *start_args : process_arguments());
    if (!found.empty())
        links->current = std::move(found);

    Plugin p;
    p.name = "deep-link";
    p.setup = [links](App& app) -> Result<void> {
        app.state().manage(links);
        // Every start makes sure the desktop sends our links here; where it can't, links just
        // don't arrive, which is no reason to stop the program.
        auto reg = registration(app, *links);
        for (const auto& scheme : links->schemes) {
            // If the registration itself couldn't be made, its error is logged for each scheme and
            // nothing is added.
            Result<void> r = reg ? Result<void>() : Result<void>(reg.error());
            if (reg) {
                auto registered = reg->is_registered(scheme);
                // A failed query is treated like "not registered", so adding is still tried; a
                // scheme already registered isn't written again.
                if (!registered || !*registered)
                    r = reg->add(scheme);
            }
            if (!r)
                log::warn("couldn't register the " + scheme + " scheme: " + r.error().text());
        }
        // After the program's own entry, so "Open with" lists the program first.
        if (reg)
            write_companions(*reg, *links);
        return {};
    };
    p.commands["get_current"] = Command::sync(RunOn::main, [links](App&, const Request&) -> Reply {
        std::lock_guard lock(links->mutex);
        return Body(links->current ? json(*links->current) : json(nullptr));
    });
    p.commands["is_registered"] =
        registration_command(links, [](const Registration& reg, const std::string& scheme) {
            auto r = reg.is_registered(scheme);
            return r ? Result<json>(json(*r)) : Result<json>(r.error());
        });
    p.commands["register"] =
        registration_command(links, [](const Registration& reg, const std::string& scheme) {
            auto r = reg.add(scheme);
            return r ? Result<json>(json(nullptr)) : Result<json>(r.error());
        });
    p.commands["unregister"] =
        registration_command(links, [](const Registration& reg, const std::string& scheme) {
            auto r = reg.remove(scheme);
            return r ? Result<json>(json(nullptr)) : Result<json>(r.error());
        });
    return p;
}

void on_urls(App& app, std::vector<std::string> urls) {
    auto links = app.state<Links>();
    // Without the state set-up stores, there is nothing to filter by, and the links are dropped.
    if (!links)
        return;
    auto found = links_among(links->schemes, urls);
    if (found.empty())
        return;
    {
        // The lock ends with this block, before the event goes out, so a listener that calls
        // get_current doesn't meet a held mutex and already sees the new links. `found` is copied
        // because the event still needs it.
        std::lock_guard lock(links->mutex);
        links->current = found;
    }
    app.emit(new_url_event, json(found));
}

} // namespace fw::plugins::deep_link
