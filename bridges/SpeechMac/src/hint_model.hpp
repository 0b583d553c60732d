// The language model that biases the recogniser towards the words the reader is about to say:
// the hints in their text order, as a small trigram model that the decoder mixes with its
// general English model.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace speechmac {

// The phrases of the text handed to the bridge: one a line, empty lines dropped.
std::vector<std::string> hint_phrases(std::string_view text);

// The words of a phrase as the dictionary spells them: lower case, letters, digits and
// apostrophes; anything else separates words.
std::vector<std::string> hint_words(std::string_view phrase);

// Every phrase's words in order, one sequence; numbers in digits become their spoken words.
std::vector<std::string> hint_sequence(const std::vector<std::string>& phrases);

// A trigram model of the sequence in ARPA text form, with absolute discounting and back-off, so
// that the next word of the sequence is likely, any word of it possible. Empty for no words.
std::string hint_arpa(const std::vector<std::string>& sequence);

} // namespace speechmac
