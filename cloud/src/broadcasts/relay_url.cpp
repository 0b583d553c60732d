/*
 * Decides whether an address given for a relay may be used, and hides stream keys in addresses
 * that are shown. relay_url_problem first checks the text (characters, scheme, host and port),
 * then resolves the host and holds every address found against the private ranges. Its answer is a
 * sentence to show, or nothing when the address passes. masked_url works on the text alone and
 * keeps no state either.
 */
#include "broadcasts/relay_url.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>

namespace cloud {

namespace {

bool private_v4(std::uint32_t a) {
    const auto in = [&](std::uint32_t net, int bits) {
        // Shifting a 32-bit value by 32 is undefined, so zero bits get their own case.
        const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
        return (a & mask) == net;
    };
    return in(0x00000000, 8) ||  // this network, unspecified
           in(0x0A000000, 8) ||  // 10/8
           in(0x64400000, 10) || // shared address space
           in(0x7F000000, 8) ||  // loopback
           in(0xA9FE0000, 16) || // link-local
           in(0xAC100000, 12) || // 172.16/12
           in(0xC0A80000, 16) || // 192.168/16
           in(0xE0000000, 3);    // multicast, reserved, broadcast
}

bool private_address(const sockaddr* sa) {
    if (sa->sa_family == AF_INET)
        return private_v4(ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr));
    // A family that can't be judged counts as private, so it is refused.
    if (sa->sa_family != AF_INET6)
        return true;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
        std::uint32_t v4 = 0;
        std::memcpy(&v4, a.s6_addr + 12, 4);
        return private_v4(ntohl(v4));
    }
    return IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a) ||
           IN6_IS_ADDR_SITELOCAL(&a) || IN6_IS_ADDR_MULTICAST(&a) ||
           (a.s6_addr[0] & 0xFE) == 0xFC; // unique local
}

} // namespace

std::optional<std::string> relay_url_problem(const std::string& url, bool allow_private) {
    const char* bad = "That stream address isn't an rtmp:// or rtmps:// address.";
    // Spaces, control characters and non-ASCII bytes are refused. Taking each as unsigned char
    // keeps bytes from 0x80 up from turning negative.
    if (url.size() > 2048 || std::any_of(url.begin(), url.end(), [](unsigned char c) {
            return c <= 0x20 || c >= 0x7F;
        }))
        return bad;
    // Only the scheme is matched in lower case; the host is cut from `url` as given.
    std::string lower = url;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t at = 0;
    if (lower.starts_with("rtmp://"))
        at = 7;
    else if (lower.starts_with("rtmps://"))
        at = 8;
    else
        return bad;
    const std::size_t end = url.find_first_of("/?#", at);
    std::string authority = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (authority.find('@') != std::string::npos)
        return bad;
    std::string host = authority;
    // An IPv6 address has colons of its own, so its brackets mark where the host ends. After them
    // only nothing, or a colon with something behind it, is accepted.
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return bad;
        host = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty() && (!rest.starts_with(":") || rest.size() == 1))
            return bad;
    } else if (auto colon = authority.find(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        const std::string port = authority.substr(colon + 1);
        // The order matters: at most five characters, all digits, means stoi can neither throw nor
        // overflow. An IPv6 address without brackets fails here, as its "port" holds another
        // colon.
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
            std::stoi(port) > 65535)
            return bad;
    }
    if (host.empty())
        return bad;
    // No family is set, so both IPv4 and IPv6 addresses are looked up. The lookup blocks the
    // calling thread.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return "The stream server " + host + " couldn't be found.";
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    // Even then the name had to resolve.
    if (allow_private)
        return std::nullopt;
    // One private address among several is enough to refuse the host, as a connection might pick
    // that one.
    for (const addrinfo* a = found; a; a = a->ai_next)
        if (private_address(a->ai_addr))
            return "The stream server " + host + " isn't on the public internet.";
    return std::nullopt;
}

std::string masked_url(const std::string& url) {
    const auto scheme = url.find("://");
    const auto slash = url.rfind('/');
    // The last slash is part of "://", so there is no path to mask.
    if (scheme == std::string::npos || slash == std::string::npos || slash < scheme + 3)
        return url;
    const auto path = url.find('/', scheme + 3);
    if (path == slash && slash + 1 >= url.size())
        return url;
    // The key is the last part of the path; an address with only an application keeps all.
    if (path == slash)
        return url;
    return url.substr(0, slash + 1) + std::string(std::min<std::size_t>(url.size() - slash - 1, 4), '*');
}

} // namespace cloud
