// Numbers written in digits as a reader says them, so that a hint "1987" can be heard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace speechmac {

// The spoken words of a run of ASCII digits: years between 1100 and 1999 in pairs ("nineteen
// eighty seven"), 2000 to 2009 as "two thousand ...", other numbers below a billion in full,
// longer runs and leading zeros digit by digit.
std::vector<std::string> spoken_number(std::string_view digits);

} // namespace speechmac
