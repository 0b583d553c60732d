#pragma once
// TXT records of a name, asked of a chosen DNS resolver (the system's when none is set). The
// organizations' domain checks read them.

#include <stdexcept>
#include <string>
#include <vector>

namespace cloud::dns {

// The resolver couldn't be reached or gave no usable answer: not the same as "no such record".
struct LookupFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Checks a resolver setting: empty, or an IPv4 address with an optional ":port". Throws
// std::runtime_error with a sentence otherwise.
void check_resolver(const std::string& resolver);

// Each TXT record of `name` as one text (its strings joined); empty when the name or its TXT
// records don't exist. Throws LookupFailed when no resolver answered.
std::vector<std::string> txt_records(const std::string& name, const std::string& resolver);

} // namespace cloud::dns
