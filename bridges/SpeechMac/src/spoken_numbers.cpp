/*
 * Splits a number from the top into millions, thousands and the rest, and says the three-digit
 * groups with below_thousand, which hands what is left under a hundred to below_hundred. Two
 * readings come before that: digit by digit for leading zeros and long runs, and in pairs for 1100
 * to 1999. An empty list means the input was empty or held something other than ASCII digits.
 */
#include "spoken_numbers.hpp"

#include <array>
#include <cstdint>

namespace speechmac {
namespace {

constexpr std::array<const char*, 20> ones = {
    "zero",     "one",     "two",     "three",     "four",     "five",    "six",
    "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<const char*, 10> tens = {"",      "",      "twenty",  "thirty", "forty",
                                              "fifty", "sixty", "seventy", "eighty", "ninety"};

void below_hundred(unsigned n, std::vector<std::string>& out) {
    if (n < 20) {
        out.emplace_back(ones[n]);
        return;
    }
    out.emplace_back(tens[n / 10]);
    if (n % 10)
        out.emplace_back(ones[n % 10]);
}

void below_thousand(unsigned n, std::vector<std::string>& out) {
    if (n >= 100) {
        out.emplace_back(ones[n / 100]);
        out.emplace_back("hundred");
        n %= 100;
        // 300 is complete after "three hundred"; going on with 0 would add "zero".
        if (!n)
            return;
    }
    below_hundred(n, out);
}

} // namespace

std::vector<std::string> spoken_number(std::string_view digits) {
    std::vector<std::string> out;
    if (digits.empty())
        return out;
    for (char c : digits)
        if (c < '0' || c > '9')
            return out;
    // A lone "0" is not a leading zero. At most nine digits get past this, so n stays at or below
    // 999999999 and fits 32 bits.
    if (digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) {
        for (char c : digits)
            out.emplace_back(ones[static_cast<unsigned>(c - '0')]);
        return out;
    }
    unsigned n = 0;
    for (char c : digits)
        n = n * 10 + static_cast<unsigned>(c - '0');
    if (n >= 1100 && n < 2000) { // a year: "nineteen eighty seven", "eleven hundred"
        below_hundred(n / 100, out);
        if (n % 100 == 0)
            out.emplace_back("hundred");
        else if (n % 100 < 10) {
            out.emplace_back("oh");
            out.emplace_back(ones[n % 100]);
        } else
            below_hundred(n % 100, out);
        return out;
    }
    if (n == 0) {
        out.emplace_back("zero");
        return out;
    }
    if (n >= 1000000) {
        below_thousand(n / 1000000, out);
        out.emplace_back("million");
        n %= 1000000;
    }
    if (n >= 1000) {
        below_thousand(n / 1000, out);
        out.emplace_back("thousand");
        n %= 1000;
    }
    // 12000 leaves 0 here and ends at "twelve thousand".
    if (n)
        below_thousand(n, out);
    return out;
}

} // namespace speechmac
