/*
 * Checks the steps from hint text to what the recogniser needs, one at a time and against literal
 * tables: text into phrases, phrases into a flat word sequence, the sequence into a language
 * model, and espeak phonemes into phones. The model is judged by its behaviour rather than its
 * text: Arpa parses it and works out probabilities with back-off, so the test can sum and compare
 * them. Only the last test depends on an outside program, espeak-ng.
 */
#include "hint_model.hpp"
#include "pronunciation.hpp"
#include "spoken_numbers.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace speechmac;

TEST(HintPhrases, OneALineWithoutTheEmptyOnes) {
    struct Case {
        std::string text;
        std::vector<std::string> phrases;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"\n", {}},
        {"one phrase", {"one phrase"}},
        {"before\n\nafter\n", {"before", "after"}},
        {"\n\nOkonkwo\na line feed made space", {"Okonkwo", "a line feed made space"}},
        {"  \n", {"  "}}, // only empty lines go: the words decide what a blank phrase holds
    };
    for (const auto& c : cases)
        EXPECT_EQ(hint_phrases(c.text), c.phrases) << c.text;
}

// Words of all phrases come back as one list in phrase order, and a number adds several: "1905"
// gives three. An apostrophe stays inside a word ("don't") but is dropped at its edges
// ("'quote'").
TEST(HintWords, SplitLikeTheDictionarySpellsWordsAndSayNumbers) {
    struct Case {
        std::vector<std::string> phrases;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {{"Hello, World!"}, {"hello", "world"}},
        {{"don't 'quote' it's"}, {"don't", "quote", "it's"}},
        {{"  line\none\ttwo  "}, {"line", "one", "two"}},
        {{"Okonkwo", "3", "cats"}, {"okonkwo", "three", "cats"}},
        {{"in 1987"}, {"in", "nineteen", "eighty", "seven"}},
        {{"1905", "1900", "2009", "42", "0"},
         {"nineteen", "oh", "five", "nineteen", "hundred", "two", "thousand", "nine", "forty",
          "two", "zero"}},
        {{"315", "12000", "1000001"},
         {"three", "hundred", "fifteen", "twelve", "thousand", "one", "million", "one"}},
        {{"007", "3d"}, {"zero", "zero", "seven", "3d"}}, // codes digit by digit; mixed stays
        {{"", "--- ''"}, {}},
    };
    // front() names the failing case, so a case needs at least one phrase, even an empty one.
    for (const auto& c : cases)
        EXPECT_EQ(hint_sequence(c.phrases), c.words) << c.phrases.front();
}

// Reads the ARPA text back: log10 probability and back-off of every n-gram.
struct Arpa {
    // Keyed by the words of the n-gram with one space between them; p builds its keys the same
    // way.
    std::map<std::string, std::pair<double, double>> grams;
    std::map<int, int> declared;
    explicit Arpa(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("ngram ")) {
                // "ngram 1=11" gives declared[1] = 11: stoi stops at the "=" when it reads the
                // order.
                declared[std::stoi(line.substr(6))] = std::stoi(line.substr(line.find('=') + 1));
                continue;
            }
            if (line.empty() || line[0] == '\\')
                continue;
            std::istringstream fields(line);
            std::string prob, gram, backoff;
            std::getline(fields, prob, '\t');
            std::getline(fields, gram, '\t');
            std::getline(fields, backoff, '\t');
            // Both numbers are log10. An n-gram without a back-off column gets 0, which is a
            // weight of 1.
            grams[gram] = {std::stod(prob), backoff.empty() ? 0.0 : std::stod(backoff)};
        }
    }
    // The model's probability of `word` after `history` (one or two words, or none).
    double p(const std::vector<std::string>& history, const std::string& word) const {
        std::string key;
        for (auto& h : history)
            key += h + " ";
        key += word;
        if (auto it = grams.find(key); it != grams.end())
            return std::pow(10.0, it->second.first);
        if (history.empty())
            return 0;
        // The n-gram isn't listed, so the history's back-off weight is multiplied by the
        // probability after a history one word shorter. If "start with voice" and "with voice" are
        // both absent, the result is weight("start with") * weight("with") * p("voice"). The
        // recursion ends at the empty history, where an unlisted word gets 0.
        std::string h;
        for (auto& w : history)
            h += (h.empty() ? "" : " ") + w;
        auto b = grams.find(h);
        const double weight = b == grams.end() ? 1.0 : std::pow(10.0, b->second.second);
        return weight * p(std::vector<std::string>(history.begin() + 1, history.end()), word);
    }
};

TEST(HintArpa, ScriptOrderIsLikelyAndEveryDistributionSumsToOne) {
    const std::vector<std::string> sequence = {"start", "with", "the",   "room", "because",
                                               "the",   "wall", "sends", "your", "voice"};
    const Arpa model(hint_arpa(sequence));
    EXPECT_EQ(model.declared.at(1), 11); // nine distinct words, <s> and </s>
    EXPECT_EQ(model.declared.at(2), 11);
    EXPECT_EQ(model.declared.at(3), 10);

    // What can follow a history: the hint words and the end mark. <s> is left out because it only
    // opens a sentence and is never predicted.
    std::vector<std::string> vocabulary = {"</s>"};
    for (auto& w : sequence)
        vocabulary.push_back(w);
    // "the" occurs twice in the sequence and would be summed twice; unique drops only neighbours,
    // hence the sort.
    std::sort(vocabulary.begin(), vocabulary.end());
    vocabulary.erase(std::unique(vocabulary.begin(), vocabulary.end()), vocabulary.end());
    // Covers no history, one word and two, "the" with its two successors, and "voice start", which
    // never occurs in that order and so tests backing off.
    const std::vector<std::vector<std::string>> histories = {{},
                                                             {"the"},
                                                             {"room"},
                                                             {"start", "with"},
                                                             {"because", "the"},
                                                             {"sends", "your"},
                                                             {"voice", "start"}};
    for (const auto& history : histories) {
        double sum = 0;
        for (auto& w : vocabulary)
            sum += model.p(history, w);
        EXPECT_NEAR(sum, 1.0, 1e-3) << (history.empty() ? "" : history.back());
    }
    // The script's next word is the most likely; another hint word stays possible.
    EXPECT_GT(model.p({"start", "with"}, "the"), 0.5);
    EXPECT_GT(model.p({"start", "with"}, "voice"), 0.0);
    EXPECT_LT(model.p({"start", "with"}, "voice"), model.p({"start", "with"}, "the"));
    // After "the" both of its successors share the likely part.
    EXPECT_NEAR(model.p({"the"}, "room"), model.p({"the"}, "wall"), 1e-9);
    EXPECT_TRUE(hint_arpa({}).empty());
}

// Stress marks are dropped and one phoneme may give two phones: "A@" becomes "AA R". One unknown
// phoneme empties the whole result, although the "k" beside it is known from other cases.
TEST(Pronunciation, EspeakPhonemesBecomeTheModelsPhones) {
    struct Case {
        const char* espeak;
        const char* phones;
    };
    const std::vector<Case> cases = {
        {"m_A@_g_3_r_'i:_t", "M AA R G ER R IY T"},
        {"0_k_'O2_N_k_w_oU", "AA K AO NG K W OW"},
        {"tS_'E_dZ_I2_z", "CH EH JH IH Z"},
        {"h_,aI_d_r_@_'dZ_E_n", "HH AY D R AH JH EH N"},
        {"'E3_v", "EH V"}, // an unlisted variant sounds like its base
        {"b_'Q_k", ""},    // a phoneme with no counterpart: no pronunciation at all
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model_phones(c.espeak), c.phones) << c.espeak;
    // The real espeak-ng, for a name no dictionary has.
    EXPECT_EQ(pronounce("okonkwo"), "AA K AO NG K W OW");
    EXPECT_EQ(pronounce(""), "");
}
