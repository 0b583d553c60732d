/*
 * Turns script text into a trigram model in ARPA form. Lines become lower-case words, numbers
 * become spoken words, and the single sequence that results is counted and smoothed into
 * probabilities. The functions share no state: the output of hint_phrases suits hint_sequence,
 * which calls hint_words, and a sequence of words goes to hint_arpa. Phrase boundaries vanish on
 * the way, so the last word of one line predicts the first word of the next.
 */
#include "hint_model.hpp"

#include "spoken_numbers.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace speechmac {
namespace {

// Taken from every seen n-gram and given to the shorter history; with most n-grams seen once,
// half of each word's chances go to its script successor.
constexpr double discount = 0.5;

std::string log10_text(double p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4f", p > 0 ? std::log10(p) : -99.0);
    return buffer;
}

} // namespace

std::vector<std::string> hint_phrases(std::string_view text) {
    std::vector<std::string> phrases;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        auto end = text.find('\n', begin);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > begin)
            phrases.emplace_back(text.substr(begin, end - begin));
        // Steps over the line feed, and past the end after the last line, which ends the loop.
        // "a\n\nb" gives "a" and "b": the middle line has end equal to begin.
        begin = end + 1;
    }
    return phrases;
}

std::vector<std::string> hint_words(std::string_view phrase) {
    std::vector<std::string> words;
    std::string word;
    auto finish = [&] {
        // Apostrophes only count inside a word ("don't"), not as quotes around it.
        while (!word.empty() && word.back() == '\'')
            word.pop_back();
        // In "'well-known'" the hyphen ends "'well", stored as "well", and the end of the phrase
        // finishes "known'", stored as "known". A word of apostrophes alone is dropped.
        auto start = word.find_first_not_of('\'');
        if (start != std::string::npos)
            words.push_back(word.substr(start));
        word.clear();
    };
    for (char ch : phrase) {
        // The character functions are undefined for negative values, which a plain char can hold
        // for non-ASCII bytes.
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '\'')
            word += static_cast<char>(std::tolower(c));
        else if (c >= 0x80)
            word += ch; // part of a non-ASCII letter: kept, the dictionary decides
        else
            finish();
    }
    finish();
    return words;
}

std::vector<std::string> hint_sequence(const std::vector<std::string>& phrases) {
    std::vector<std::string> sequence;
    for (const auto& phrase : phrases)
        for (auto& word : hint_words(phrase)) {
            auto spoken = spoken_number(word);
            if (spoken.empty())
                sequence.push_back(std::move(word));
            else
                sequence.insert(sequence.end(), spoken.begin(), spoken.end());
        }
    return sequence;
}

std::string hint_arpa(const std::vector<std::string>& sequence) {
    if (sequence.empty())
        return {};
    using Gram = std::vector<std::string>;
    std::vector<std::string> s = {"<s>"};
    s.insert(s.end(), sequence.begin(), sequence.end());
    s.push_back("</s>");

    std::map<Gram, double> counts[4]; // by order
    for (std::size_t n = 1; n <= 3; ++n)
        for (std::size_t i = 0; i + n <= s.size(); ++i)
            counts[n][Gram(s.begin() + static_cast<std::ptrdiff_t>(i),
                           s.begin() + static_cast<std::ptrdiff_t>(i + n))] += 1;

    // Unigrams: relative frequencies ("<s>" is never predicted).
    double total = 0;
    for (auto& [g, c] : counts[1])
        if (g[0] != "<s>")
            total += c;
    std::map<Gram, double> prob;
    for (auto& [g, c] : counts[1])
        prob[g] = g[0] == "<s>" ? 0 : c / total;

    // The probability of a word after a history, backing off where the n-gram was not seen.
    std::map<Gram, double> backoff;
    // Each step drops the oldest word, so the recursion ends at a unigram at the latest. The
    // lambda receives itself as an argument because it can't name itself.
    auto p = [&](auto& self, const Gram& g) -> double {
        if (auto it = prob.find(g); it != prob.end())
            return it->second;
        if (g.size() == 1)
            return 0;
        const Gram history(g.begin(), g.end() - 1);
        auto b = backoff.find(history);
        const double weight = b == backoff.end() ? 1.0 : b->second;
        return weight * self(self, Gram(g.begin() + 1, g.end()));
    };
    // Bigrams must be finished first: the trigram round reads their probabilities and back-off
    // weights through p.
    for (std::size_t n = 2; n <= 3; ++n) {
        // Histories with their seen continuations.
        std::map<Gram, std::vector<std::pair<Gram, double>>> by_history;
        for (auto& [g, c] : counts[n])
            by_history[Gram(g.begin(), g.end() - 1)].push_back({g, c});
        for (auto& [history, grams] : by_history) {
            const double seen = counts[n - 1][history];
            double lower_mass = 0;
            for (auto& [g, c] : grams) {
                // For the sequence "the cat", the three unigrams other than "<s>" get 1/3 each.
                // "cat" after "the" gets (1 - 0.5) / 1 = 0.5, and the back-off weight of "the" is
                // 0.5 / (1 - 1/3) = 0.75. The two other words then get 0.75 / 3 = 0.25 each, and
                // the chances add up to 1.
                prob[g] = (c - discount) / seen;
                lower_mass += p(p, Gram(g.begin() + 1, g.end()));
            }
            const double left = discount * static_cast<double>(grams.size()) / seen;
            // With "a a", both "a" and "</s>" follow "a", so lower_mass reaches 1 and nothing is
            // left to back off to; the test avoids dividing by zero.
            backoff[history] = lower_mass < 1 ? left / (1 - lower_mass) : left;
        }
    }

    std::string out = "\\data\\\n";
    for (std::size_t n = 1; n <= 3; ++n)
        out += "ngram " + std::to_string(n) + "=" + std::to_string(counts[n].size()) + "\n";
    for (std::size_t n = 1; n <= 3; ++n) {
        out += "\n\\" + std::to_string(n) + "-grams:\n";
        for (auto& [g, c] : counts[n]) {
            out += log10_text(prob[g]);
            for (auto& w : g)
                out += (&w == &g.front() ? "\t" : " ") + w;
            if (n < 3) {
                auto b = backoff.find(g);
                // A gram that nothing follows, such as one ending in "</s>", has no weight of its
                // own and gets 1, written as 0.0000.
                out += "\t" + log10_text(b == backoff.end() ? 1.0 : b->second);
            }
            out += "\n";
        }
    }
    out += "\n\\end\\\n";
    return out;
}

} // namespace speechmac
