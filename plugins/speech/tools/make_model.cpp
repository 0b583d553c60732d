// Writes a scripted whisper model for the end-to-end tests and benchmarks:
//   velmora-whisper-model OUT [--multilingual] [--width N] WORD@SECONDS...
#include "model_writer.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    namespace mw = plugins::speech::model_writer;
    // Exit code 2 means wrong arguments, 1 that the model couldn't be written.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT [--multilingual] [--width N] WORD@SECONDS...\n",
                     argv[0]);
        return 2;
    }
    mw::ScriptedModel model;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--multilingual") {
            // Options may stand before, between or after the words, as nothing is written until
            // all are read. A "--width" without a value falls through to the words and is refused
            // there.
            model.multilingual = true;
        } else if (arg == "--width" && i + 1 < argc) {
            model.width = std::atoi(argv[++i]);
        } else {
            const auto at = arg.rfind('@');
            if (at == std::string::npos) {
                std::fprintf(stderr, "a word needs its time: %s\n", arg.c_str());
                return 2;
            }
            model.words.push_back(arg.substr(0, at));
            model.times.push_back(std::atof(arg.c_str() + at + 1));
        }
    }
    if (auto failure = mw::write(argv[1], model); !failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    return 0;
}
