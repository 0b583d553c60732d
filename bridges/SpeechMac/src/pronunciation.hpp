// Pronunciations for words the recogniser's dictionary lacks (names, rare words), from espeak-ng's
// English rules, written in the acoustic model's phone set.
#pragma once

#include <string>
#include <string_view>

namespace speechmac {

// The model's phones for one espeak-ng phoneme list ("m_A@_g_3_r_'i:_t", phonemes separated by
// '_', stress marks anywhere): "M AA R G ER R IY T". Empty when a phoneme has no counterpart.
std::string model_phones(std::string_view espeak_phonemes);

// The word's phones, or empty when espeak-ng can't say it. Any thread; one call at a time inside.
std::string pronounce(const std::string& word);

} // namespace speechmac
