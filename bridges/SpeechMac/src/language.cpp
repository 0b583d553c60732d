/*
 * Judges a language by its tag alone, and names the model's three paths and checks that they
 * exist; no model is opened here.
 */
#include "language.hpp"

#include <cctype>

namespace speechmac {

bool language_supported(std::string_view tag) {
    const auto end = tag.find_first_of("-_");
    const auto primary = tag.substr(0, end);
    if (primary.size() != 2)
        return false;
    if (std::tolower(static_cast<unsigned char>(primary[0])) != 'e' ||
        std::tolower(static_cast<unsigned char>(primary[1])) != 'n')
        return false;
    // A separator needs something after it: "en" and "en-US" pass, "en-" does not.
    return end == std::string_view::npos || end + 1 < tag.size();
}

bool ModelFiles::present() const {
    // With an error code, a path that can't be examined counts as absent instead of throwing.
    std::error_code ec;
    return std::filesystem::is_directory(acoustic, ec) &&
           std::filesystem::is_regular_file(language_model, ec) &&
           std::filesystem::is_regular_file(dictionary, ec);
}

ModelFiles english_model() {
    const std::filesystem::path dir = SPEECHMAC_MODEL_DIR "/en-us";
    return {dir / "en-us", dir / "en-us.lm.bin", dir / "cmudict-en-us.dict"};
}

} // namespace speechmac
