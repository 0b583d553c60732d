/*
 * Turns a word into the acoustic model's phones in two steps: `pronounce` asks espeak-ng for
 * phoneme names joined by underscores, and `model_phones` splits that list, strips the marks and
 * looks each name up in a fixed table. One phoneme without a counterpart empties the whole result.
 * The library is set up once, on the first call, and a mutex makes later calls into it take turns.
 */
#include "pronunciation.hpp"

#include <espeak-ng/speak_lib.h>
#include <map>
#include <mutex>

namespace speechmac {
namespace {

// espeak-ng's English phoneme names and the model's phones for each.
const std::map<std::string, std::string, std::less<>>& phone_table() {
    // Keys are case-sensitive ("s" is S, "S" is SH). A value may hold two phones, and an empty
    // value means a known phoneme that adds no phone, unlike a missing key, which fails the word.
    static const std::map<std::string, std::string, std::less<>> table = {
        // vowels
        {"a", "AE"},
        {"a#", "AH"},
        {"a2", "AH"},
        {"aa", "AA"},
        {"A:", "AA"},
        {"A@", "AA R"},
        {"A#", "AA"},
        {"aI", "AY"},
        {"aI@", "AY ER"},
        {"aI3", "AY ER"},
        {"aU", "AW"},
        {"aU@", "AW ER"},
        {"@", "AH"},
        {"@2", "AH"},
        {"@5", "AH"},
        {"@L", "AH L"},
        {"@r", "ER"},
        {"3", "ER"},
        {"3:", "ER"},
        {"E", "EH"},
        {"E2", "EH"},
        {"E#", "EH"},
        {"e@", "EH R"},
        {"eI", "EY"},
        {"I", "IH"},
        {"I2", "IH"},
        {"I#", "IH"},
        {"i", "IY"},
        {"i:", "IY"},
        {"i@", "IH R"},
        {"i@3", "IH R"},
        {"0", "AA"},
        {"O", "AO"},
        {"O:", "AO"},
        {"O2", "AO"},
        {"O@", "AO R"},
        {"o@", "AO R"},
        {"OI", "OY"},
        {"oU", "OW"},
        {"oU#", "OW"},
        {"U", "UH"},
        {"u:", "UW"},
        {"u", "UW"},
        {"U@", "UH R"},
        {"V", "AH"},
        // consonants
        {"p", "P"},
        {"b", "B"},
        {"t", "T"},
        {"d", "D"},
        {"k", "K"},
        {"g", "G"},
        {"f", "F"},
        {"v", "V"},
        {"s", "S"},
        {"z", "Z"},
        {"h", "HH"},
        {"m", "M"},
        {"n", "N"},
        {"l", "L"},
        {"r", "R"},
        {"w", "W"},
        {"j", "Y"},
        {"T", "TH"},
        {"D", "DH"},
        {"S", "SH"},
        {"Z", "ZH"},
        {"N", "NG"},
        {"tS", "CH"},
        {"dZ", "JH"},
        {"r-", "R"},
        {"t#", "T"},
        {"d#", "D"},
        {"n-", "N"},
        {"l-", "L"},
        {"m-", "M"},
        {"z#", "Z"},
        {"x", "K"},
        {"C", "HH"},
        {"?", ""},
    };
    return table;
}

} // namespace

std::string model_phones(std::string_view phonemes) {
    const auto& table = phone_table();
    std::string out;
    std::size_t begin = 0;
    // `<=` lets the last pass start at the very end, where the piece is empty and skipped; `end +
    // 1` then stops the loop. So "m_'A@" gives "m" and "A@", hence "M AA R".
    while (begin <= phonemes.size()) {
        auto end = phonemes.find_first_of("_ \n", begin);
        if (end == std::string_view::npos)
            end = phonemes.size();
        std::string name;
        for (char c : phonemes.substr(begin, end - begin))
            if (c != '\'' && c != ',' && c != '%' && c != '=')
                name += c; // stress and syllable marks belong to no phoneme
        begin = end + 1;
        if (name.empty())
            continue;
        auto it = table.find(name);
        // A variant the table lacks ("E3", "@-") sounds like its base phoneme.
        while (it == table.end() && name.size() > 1) {
            // Cutting from the end finds the longest known prefix: "aI@5" stops at "aI@" (AY ER),
            // not at "aI".
            name.pop_back();
            it = table.find(name);
        }
        if (it == table.end())
            return {};
        if (!it->second.empty())
            out += (out.empty() ? "" : " ") + it->second;
    }
    return out;
}

std::string pronounce(const std::string& word) {
    static std::mutex mutex;
    // Concurrent first callers wait for this one setup. A failure is remembered too, so every
    // later call returns empty.
    static bool ready = [] {
        if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0)
            return false;
        return espeak_SetVoiceByName("en-us") == EE_OK;
    }();
    // The returned phoneme text lives in the library's own buffer, so the lock must also cover
    // copying it.
    std::lock_guard lock(mutex);
    if (!ready || word.empty())
        return {};
    std::string phonemes;
    const void* text = word.c_str();
    while (text) {
        // Each call handles one clause and moves `text` on, to null at the end. The separator
        // character sits above the low eight bits of the mode.
        const char* part = espeak_TextToPhonemes(&text, espeakCHARS_UTF8, '_' << 8);
        if (!part)
            break;
        // Without the "_" the last phoneme of one clause would fuse with the first of the next.
        phonemes += (phonemes.empty() ? "" : "_") + std::string(part);
    }
    return model_phones(phonemes);
}

} // namespace speechmac
