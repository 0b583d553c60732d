// A program that restarts itself once through the process plugin and notes each step in the file
// named by its first argument. With a second file named after it, that file first takes the
// probe's place on disk, as an update would.
#include "fake_backend.hpp"
#include "fw/app.hpp"
#include "fw/plugins/process.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace fw;

namespace {

void note(const std::string& file, const std::string& line) {
    std::ofstream(file, std::ios::app) << line << "\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string marker = argv[1];
    std::string line = "start " + std::to_string(getpid());
    for (int i = 2; i < argc; ++i)
        line += std::string("|") + argv[i];
    std::ifstream in(marker);
    const bool first = std::string((std::istreambuf_iterator<char>(in)), {}).empty();
    note(marker, line);
    if (!first)
        return 0;

    if (argc > 2 && std::string(argv[2]) == "--update")
        std::filesystem::rename(argv[3], std::filesystem::read_symlink("/proc/self/exe"));

    FakeBackend backend;
    AppBuilder b;
    b.plugin(fw::plugins::process::plugin());
    Plugin hook{.name = "hook"};
    hook.on_exit = [&](App&) { note(marker, "exit hook"); };
    b.plugin(hook);
    auto app = b.build(backend, AppPaths{});
    if (!app->run_setups())
        return 3;
    std::string failure = "no answer";
    app->handle(Request{.command = "plugin:process|restart", .origin = "app://localhost"},
                Responder([&](Reply r) { failure = r.ok() ? "answered" : r.error().text(); }));
    note(marker, "restart failed: " + failure);
    return 4;
}
