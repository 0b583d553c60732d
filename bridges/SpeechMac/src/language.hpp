// Which languages the recogniser has a model for, and where the model lives.
#pragma once

#include <filesystem>
#include <string_view>

namespace speechmac {

// English in any region ("en", "en-US", "en_GB"): the one model installed with the program.
bool language_supported(std::string_view tag);

struct ModelFiles {
    std::filesystem::path acoustic, language_model, dictionary;
    bool present() const;
};

ModelFiles english_model();

} // namespace speechmac
