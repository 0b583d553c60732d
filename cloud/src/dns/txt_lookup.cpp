/*
 * Asks DNS for the TXT records of a name and joins each record's strings into one text. A resolver
 * setting is parsed by one helper, used both to check the setting and to make the lookup, so both
 * accept the same forms. Each lookup sets up its own resolver state, sends the query, then walks
 * the answer; a name without records gives an empty list, while other failures throw LookupFailed.
 */
#include "dns/txt_lookup.hpp"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>
#include <optional>

namespace cloud::dns {

namespace {

// A resolver state of our own for one lookup, so lookups on several threads don't share one.
class ResolverState {
  public:
    ResolverState() {
        // res_ninit expects a zeroed structure the first time it is used.
        std::memset(&state_, 0, sizeof state_);
        if (res_ninit(&state_) != 0)
            throw LookupFailed("The DNS resolver couldn't be set up.");
    }
    // Runs only if the constructor finished, so a state that failed to set up isn't closed here.
    ~ResolverState() { res_nclose(&state_); }
    ResolverState(const ResolverState&) = delete;
    ResolverState& operator=(const ResolverState&) = delete;
    res_state get() { return &state_; }

  private:
    struct __res_state state_;
};

std::optional<sockaddr_in> resolver_address(const std::string& resolver) {
    std::string host = resolver;
    int port = 53;
    // Splits at the last colon, so an IPv6 text such as "::1" becomes host ":" and port 1, and
    // inet_pton then refuses it.
    if (auto colon = resolver.rfind(':'); colon != std::string::npos) {
        host = resolver.substr(0, colon);
        std::string digits = resolver.substr(colon + 1);
        // At most five digits and nothing else, so stoi can neither throw nor overflow; "70000"
        // gets through here and fails the range check.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        port = std::stoi(digits);
        if (port < 1 || port > 65535)
            return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // Takes only a dotted IPv4 address; a host name is refused, not looked up.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return std::nullopt;
    return address;
}

} // namespace

void check_resolver(const std::string& resolver) {
    if (!resolver.empty() && !resolver_address(resolver))
        throw std::runtime_error("The DNS resolver " + resolver +
                                 " isn't an IPv4 address with an optional :port.");
}

std::vector<std::string> txt_records(const std::string& name, const std::string& resolver) {
    ResolverState resolver_state;
    res_state state = resolver_state.get();
    if (!resolver.empty()) {
        auto address = resolver_address(resolver);
        if (!address)
            throw LookupFailed("The DNS resolver setting isn't an address.");
        // Replaces the system's list of servers, so no other resolver is asked when this one
        // fails.
        state->nscount = 1;
        state->nsaddr_list[0] = *address;
    }
    // A few seconds at most: an admin waits on the answer.
    state->retrans = 2;
    state->retry = 2;
    // Room for the largest possible DNS message, so a long answer isn't cut off.
    std::vector<unsigned char> answer(NS_MAXMSG);
    // Asks for the name exactly as given, without trying the system's search domains.
    int size = res_nquery(state, name.c_str(), ns_c_in, ns_t_txt, answer.data(),
                          static_cast<int>(answer.size()));
    if (size < 0) {
        if (state->res_h_errno == HOST_NOT_FOUND || state->res_h_errno == NO_DATA)
            return {};
        throw LookupFailed("No DNS resolver answered for " + name + ".");
    }
    ns_msg message;
    if (ns_initparse(answer.data(), size, &message) < 0)
        throw LookupFailed("The DNS answer for " + name + " couldn't be read.");
    std::vector<std::string> texts;
    for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) < 0)
            throw LookupFailed("The DNS answer for " + name + " couldn't be read.");
        // The answer section can also hold other types, such as the CNAME that led to these
        // records.
        if (ns_rr_type(record) != ns_t_txt)
            continue;
        // A TXT record's data is a run of strings, each led by its length.
        const unsigned char* at = ns_rr_rdata(record);
        const unsigned char* end = at + ns_rr_rdlen(record);
        std::string text;
        while (at < end) {
            std::size_t length = *at++;
            // `at` is already past the length byte, so this compares with what is left and keeps
            // the append inside the record. Data of 3 "abc" 2 "de" gives "abcde".
            if (length > static_cast<std::size_t>(end - at))
                throw LookupFailed("The DNS answer for " + name + " couldn't be read.");
            text.append(reinterpret_cast<const char*>(at), length);
            at += length;
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

} // namespace cloud::dns
