#include "hint_model.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

using speechmac::hint_grammar;
using speechmac::hint_words;

TEST(HintWords, SplitLikeTheDictionarySpellsWords) {
    struct Case {
        const char* phrase;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"Hello, World!", {"hello", "world"}},
        {"don't 'quote' it's", {"don't", "quote", "it's"}},
        {"  line\none\ttwo  ", {"line", "one", "two"}},
        {"3 cats", {"3", "cats"}},
        {"", {}},
        {"--- ''", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hint_words(c.phrase), c.words) << c.phrase;
}

TEST(HintGrammar, FollowsEachPhraseAndBreaksAtUnknownWords) {
    const std::set<std::string> dictionary = {"hello", "world", "this", "is", "a", "test"};
    auto known = [&](const std::string& w) { return dictionary.count(w) > 0; };
    auto g = hint_grammar({"Hello world, this is", "a xyzzy test", "this is a test"}, known);

    ASSERT_EQ(g.words, (std::vector<std::string>{"hello", "world", "this", "is", "a", "test"}));
    auto next = [&](const char* word) {
        std::vector<std::string> out;
        auto i = std::find(g.words.begin(), g.words.end(), word) - g.words.begin();
        for (auto j : g.followers[static_cast<std::size_t>(i)])
            out.push_back(g.words[j]);
        return out;
    };
    EXPECT_EQ(next("hello"), (std::vector<std::string>{"world"}));
    EXPECT_EQ(next("world"), (std::vector<std::string>{"this"}));
    EXPECT_EQ(next("this"), (std::vector<std::string>{"is"})); // said twice, kept once
    // "is a" comes from the third phrase only: phrases are not joined end to start, and the
    // unknown word keeps "a" and "test" of the second phrase apart.
    EXPECT_EQ(next("is"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(next("a"), (std::vector<std::string>{"test"}));
    EXPECT_TRUE(next("test").empty());
}

TEST(HintGrammar, NoKnownWordMeansTheGeneralModel) {
    EXPECT_TRUE(
        hint_grammar({"anything at all"}, [](const std::string&) { return false; }).empty());
    EXPECT_TRUE(hint_grammar({}, [](const std::string&) { return true; }).empty());
    EXPECT_TRUE(hint_grammar({"", "  "}, [](const std::string&) { return true; }).empty());
}
