// The grammar that biases the recogniser towards the words the reader is about to say.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace speechmac {

// The words of a phrase as the dictionary spells them: lower case, letters, digits and
// apostrophes; anything else separates words.
std::vector<std::string> hint_words(std::string_view phrase);

// The hints' words that the dictionary knows, and for each the words that follow it in a phrase:
// any known word may be said after any other, but the next word of the script is the likely one.
struct HintGrammar {
    std::vector<std::string> words;                  // each once, in order of first use
    std::vector<std::vector<std::size_t>> followers; // by index into words
    bool empty() const { return words.empty(); }
};

// Empty when no phrase has a known word, meaning: use the general language model.
HintGrammar hint_grammar(const std::vector<std::string>& phrases,
                         const std::function<bool(const std::string&)>& known);

} // namespace speechmac
