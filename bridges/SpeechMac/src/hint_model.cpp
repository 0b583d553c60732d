#include "hint_model.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

namespace speechmac {

std::vector<std::string> hint_words(std::string_view phrase) {
    std::vector<std::string> words;
    std::string word;
    auto finish = [&] {
        // Apostrophes only count inside a word ("don't"), not as quotes around it.
        while (!word.empty() && word.back() == '\'')
            word.pop_back();
        auto start = word.find_first_not_of('\'');
        if (start != std::string::npos)
            words.push_back(word.substr(start));
        word.clear();
    };
    for (char ch : phrase) {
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

HintGrammar hint_grammar(const std::vector<std::string>& phrases,
                         const std::function<bool(const std::string&)>& known) {
    HintGrammar g;
    std::map<std::string, std::size_t> index;
    for (const auto& phrase : phrases) {
        constexpr std::size_t none = static_cast<std::size_t>(-1);
        std::size_t previous = none;
        for (auto& word : hint_words(phrase)) {
            if (!known(word)) {
                previous = none; // the chain breaks at a word the recogniser can't say
                continue;
            }
            auto [it, added] = index.try_emplace(word, g.words.size());
            if (added) {
                g.words.push_back(word);
                g.followers.emplace_back();
            }
            if (previous != none) {
                auto& next = g.followers[previous];
                if (std::find(next.begin(), next.end(), it->second) == next.end())
                    next.push_back(it->second);
            }
            previous = it->second;
        }
    }
    return g;
}

} // namespace speechmac
