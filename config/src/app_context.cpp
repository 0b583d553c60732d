/*
 * Turns the compiled-in JSON texts into one AppContext value, and holds the version and URL
 * parsers this needs. build_app_context copies the settings section by section and hands the
 * permission and grant sources to their own loaders. A missing required key, a wrong JSON type or
 * an unparsable version or URL throws, so a caller gets a complete record or none. The two parsers
 * report bad text with nullopt instead, and share number() for their digits.
 */
#include "config/app_context.hpp"

#include "app_json.hpp"

#include <charconv>
#include <stdexcept>

namespace config {
namespace {

using nlohmann::json;

// Takes plain decimal digits and must consume the whole text, so "1x" fails, and a value beyond 64
// bits fails through ec. A leading zero is refused, but "0" alone passes.
std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

fw::WindowConfig window_from(const json& w) {
    fw::WindowConfig c;
    c.label = w.at("label").get<std::string>();
    c.page = w.at("url").get<std::string>();
    c.title = w.at("title").get<std::string>();
    c.width = w.at("width").get<int>();
    c.height = w.at("height").get<int>();
    // The minimums are optional and keep WindowConfig's own default when absent, whereas at()
    // above throws for a missing key.
    if (w.contains("minWidth"))
        c.min_width = w["minWidth"].get<int>();
    if (w.contains("minHeight"))
        c.min_height = w["minHeight"].get<int>();
    c.center = w.value("center", false);
    c.visible = w.value("visible", true);
    c.file_drop = w.value("dragDropEnabled", true);
    c.zoom_hotkeys = w.value("zoomHotkeysEnabled", false);
    return c;
}

PagePolicy policy_from(const json& j) {
    PagePolicy p;
    for (auto& [k, v] : j.items())
        p[k] = v.get<std::string>();
    return p;
}

} // namespace

// Cuts the text from the back: build, then pre-release, then the three numbers.
// "1.2.3-beta.1+build5" gives build "build5", pre "beta.1" and 1, 2, 3.
std::optional<Version> parse_version(std::string_view text) {
    Version v;
    // The plus goes first because build text may hold a hyphen: in "1.2.3+a-b", cutting at the
    // dash first would take "b" for the pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (v.build.empty())
            return std::nullopt;
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (v.pre.empty())
            return std::nullopt;
        text = text.substr(0, dash);
    }
    auto d1 = text.find('.');
    auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
    if (d2 == std::string_view::npos)
        return std::nullopt;
    auto a = number(text.substr(0, d1)), b = number(text.substr(d1 + 1, d2 - d1 - 1)),
         c = number(text.substr(d2 + 1));
    if (!a || !b || !c)
        return std::nullopt;
    v.major = *a, v.minor = *b, v.patch = *c;
    return v;
}

std::optional<Url> parse_url(std::string_view text) {
    auto sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0)
        return std::nullopt;
    Url u;
    u.scheme = std::string(text.substr(0, sep));
    for (char ch : u.scheme)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.')
            return std::nullopt;
    std::string_view rest = text.substr(sep + 3);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        auto port = number(authority.substr(colon + 1));
        // The range is checked before the cast, which would wrap 99999 to 34463.
        if (!port || *port > 65535)
            return std::nullopt;
        u.port = static_cast<std::uint16_t>(*port);
        authority = authority.substr(0, colon);
    }
    // Tested after the port is cut off, so that ":80" counts as an empty host.
    if (authority.empty())
        return std::nullopt;
    u.host = std::string(authority);
    return u;
}

// The result keeps a pointer to the asset table, so the table must outlive the context and its
// copies.
AppContext build_app_context(const fw::assets::AssetTable& assets) {
    const json app = json::parse(app_json_text());
    const json policies = json::parse(page_policy_json_text());
    AppContext ctx;

    const json& id = app.at("identity");
    ctx.identity = {id.at("productName"), id.at("mainBinaryName"), id.at("version"),
                    id.at("identifier")};
    for (const auto& w : app.at("windows"))
        ctx.windows.push_back(window_from(w));

    ctx.security.csp = policy_from(policies.at("release"));
    ctx.security.dev_csp = policy_from(policies.at("development"));
    const json& sec = app.at("security");
    // The source states the opposite, a switch that disables the change, hence the negation.
    ctx.security.modify_page_policy = !sec.at("dangerousDisableAssetCspModification").get<bool>();
    ctx.security.freeze_prototype = sec.at("freezePrototype").get<bool>();
    ctx.security.isolation = sec.at("pattern").get<std::string>() != "none";
    ctx.security.capabilities = sec.at("capabilities").get<std::vector<std::string>>();
    ctx.security.extra_headers = !sec.at("headers").is_null();
    ctx.security.asset_protocol_switch = sec.at("assetProtocol").at("enable").get<bool>();
    ctx.security.asset_scope.allow =
        sec.at("assetProtocol").at("scope").at("allow").get<std::vector<std::string>>();
    ctx.security.asset_scope.deny =
        sec.at("assetProtocol").at("scope").at("deny").get<std::vector<std::string>>();

    const json& build = app.at("build");
    auto dev = parse_url(build.at("devUrl").get<std::string>());
    if (!dev)
        throw std::runtime_error("the development URL doesn't parse");
    ctx.build = {*dev, build.at("frontendDist").get<std::string>()};

    ctx.bundle.icons = app.at("bundle").at("icon").get<std::vector<std::string>>();
    ctx.bundle.external_bin = app.at("bundle").at("externalBin").get<std::vector<std::string>>();

    const json& a = app.at("app");
    ctx.app = {a.at("withGlobalApi").get<bool>(), a.at("macOSPrivateApi").get<bool>(),
               a.at("enableGTKAppId").get<bool>(), !a.at("trayIcon").is_null()};

    ctx.plugins = app.at("plugins");

    const json& pkg = app.at("package");
    auto version = parse_version(pkg.at("version").get<std::string>());
    if (!version)
        throw std::runtime_error("the package version doesn't parse");
    ctx.package = {pkg.at("name"), *version, pkg.at("authors").get<std::vector<std::string>>(),
                   pkg.at("description"), pkg.at("crateName")};

    ctx.permissions = build_catalog(json::parse(manifests_json_text()));
    ctx.capabilities = json::parse(capabilities_json_text())
                           .get<std::map<std::string, std::vector<std::string>>>();
    // The grants come from their own JSON and are not derived here from the capabilities above, so
    // an edit to one source does not reach the other.
    ctx.grants = load_grant_table(json::parse(grants_json_text()));

    // 32 by 32 pixels at four bytes each make 4096 bytes; an icon of another size needs these
    // numbers changed too.
    ctx.default_icon = {default_icon_rgba(), 32, 32};
    ctx.assets = &assets;
    return ctx;
}

} // namespace config
