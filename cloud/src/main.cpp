// velmora-cloud: the cloud service the Velmora pages talk to. See cloud/README.md.
#include "config.hpp"
#include "broadcasts/relays.hpp"
#include "http/server.hpp"
#include "library_web_copies.hpp"
#include "service.hpp"

#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    // Everything the service writes (the database, its log, objects, mail, keys) is for this
    // account alone, whatever umask it was started under.
    ::umask(077);
    cloud::Config config;
    try {
        config = cloud::parse_config(argc, argv);
    } catch (const std::invalid_argument& help) {
        std::cout << help.what();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "velmora-cloud: " << e.what() << "\n";
        return 2;
    }
    if (config.web_dir.empty()) {
        // The build places the pages beside bin/: cloud-dist when the program's own pages name a
        // cloud address, else dist.
        std::error_code ignored;
        auto root =
            std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path().parent_path();
        for (const char* name : {"cloud-dist", "dist"})
            if (config.web_dir.empty() &&
                std::filesystem::exists(root / name / "index.html", ignored))
                config.web_dir = (root / name).string();
    }
    try {
        cloud::Service service(config);
        cloud::Server server(service, config.host, config.port, config.threads);
        cloud::BroadcastRelays relays(service);
        relays.start();
        cloud::LibraryWebCopies web_copies(service, config.ffmpeg);
        web_copies.start();
        std::string scheme = config.tls() ? "https" : "http";
        std::string host =
            config.host.find(':') != std::string::npos ? "[" + config.host + "]" : config.host;
        // Tests read this line to learn the port.
        std::cout << "velmora-cloud listening on " << scheme << "://" << host << ":"
                  << server.port() << " (" << service.database().kind() << ", data in "
                  << config.data_dir << ")" << std::endl;
        server.run();
    } catch (const std::exception& e) {
        std::cerr << "velmora-cloud: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
