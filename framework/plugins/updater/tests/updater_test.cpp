#include "../../../core/tests/fake_backend.hpp"
#include "fw/app.hpp"
#include "fw/plugins/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace up = fw::plugins::updater;
namespace fs = std::filesystem;
using json = fw::json;

namespace {

std::string b64(const std::uint8_t* data, std::size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}
std::string b64(const std::string& s) {
    return b64(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// A minisign key pair made for the test, and signatures in the same file forms as the tool's.
struct Signer {
    std::uint8_t pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    std::uint8_t id[8];
    Signer() {
        if (sodium_init() < 0)
            std::abort();
        crypto_sign_keypair(pk, sk);
        randombytes_buf(id, sizeof id);
    }
    std::string pubkey() const {
        std::vector<std::uint8_t> k{'E', 'd'};
        k.insert(k.end(), id, id + 8);
        k.insert(k.end(), pk, pk + 32);
        return b64("untrusted comment: minisign public key\n" + b64(k.data(), k.size()) + "\n");
    }
    std::string sign(const fw::Bytes& data, bool prehash = true,
                     std::string trusted = "timestamp:1") const {
        std::uint8_t sig[64];
        if (prehash) {
            std::uint8_t digest[64];
            crypto_generichash(digest, 64, data.data(), data.size(), nullptr, 0);
            crypto_sign_detached(sig, nullptr, digest, 64, sk);
        } else {
            crypto_sign_detached(sig, nullptr, data.data(), data.size(), sk);
        }
        std::vector<std::uint8_t> s{'E', prehash ? std::uint8_t('D') : std::uint8_t('d')};
        s.insert(s.end(), id, id + 8);
        s.insert(s.end(), sig, sig + 64);
        std::vector<std::uint8_t> global_in(sig, sig + 64);
        global_in.insert(global_in.end(), trusted.begin(), trusted.end());
        std::uint8_t global[64];
        crypto_sign_detached(global, nullptr, global_in.data(), global_in.size(), sk);
        return b64("untrusted comment: signature\n" + b64(s.data(), s.size()) +
                   "\ntrusted comment: " + trusted + "\n" + b64(global, 64) + "\n");
    }
};

fw::Bytes tar_gz(const std::vector<std::pair<std::string, std::string>>& files) {
    fw::Bytes out(1 << 20);
    std::size_t used = 0;
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                              archive_write_free);
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
    archive_write_open_memory(a.get(), out.data(), out.size(), &used);
    for (const auto& [name, content] : files) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(),
                                                                        archive_entry_free);
        archive_entry_set_pathname(e.get(), name.c_str());
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(content.size()));
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_perm(e.get(), 0755);
        archive_write_header(a.get(), e.get());
        archive_write_data(a.get(), content.data(), content.size());
    }
    archive_write_close(a.get());
    out.resize(used);
    return out;
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// A static file server on the loopback address, for the duration of a test.
struct Server {
    pid_t pid = -1;
    int port = 0;
    explicit Server(const fs::path& root) {
        port = free_port();
        pid = fork();
        if (pid == 0) {
            ::chdir(root.c_str());
            std::string p = std::to_string(port);
            execlp("python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1",
                   nullptr);
            _exit(127);
        }
        // Ready once it accepts a connection; a loaded machine may take seconds.
        for (int i = 0; i < 200; ++i) {
            int probe = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            close(probe);
            if (up)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Server() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + "/" + path;
    }
};

} // namespace

TEST(Updater, VersionsCompareAsSemanticVersions) {
    struct Case {
        const char *a, *b;
        bool newer;
    };
    for (auto c : std::vector<Case>{{"0.2.0", "0.1.16", true},
                                    {"0.1.16", "0.1.16", false},
                                    {"0.1.9", "0.1.16", false},
                                    {"1.0.0", "0.99.99", true},
                                    {"0.1.17-beta.1", "0.1.16", true},
                                    {"0.1.16", "0.1.16-rc.1", true},
                                    {"0.1.16-rc.1", "0.1.16", false},
                                    {"v0.2.0", "0.1.16", true},
                                    {"garbage", "0.1.16", false}})
        EXPECT_EQ(up::newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(Updater, SignaturesFromOurKeyPassAndEverythingElseFails) {
    Signer ours, theirs;
    fw::Bytes data{'u', 'p', 'd', 'a', 't', 'e'};
    EXPECT_TRUE(up::verify_signature(data, ours.sign(data, true), ours.pubkey()).ok());
    EXPECT_TRUE(up::verify_signature(data, ours.sign(data, false), ours.pubkey()).ok());

    fw::Bytes tampered = data;
    tampered[0] ^= 1;
    EXPECT_FALSE(up::verify_signature(tampered, ours.sign(data), ours.pubkey()).ok());
    // A digest taken while downloading stands for the data it was taken of.
    up::Digest digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    EXPECT_TRUE(up::verify_signature(data, ours.sign(data, true), ours.pubkey(), &digest).ok());
    crypto_generichash(digest.data(), digest.size(), tampered.data(), tampered.size(), nullptr, 0);
    EXPECT_FALSE(up::verify_signature(data, ours.sign(data, true), ours.pubkey(), &digest).ok());
    auto other = up::verify_signature(data, theirs.sign(data), ours.pubkey());
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().text(), "The update is signed with another key.");
    // A signature whose trusted comment was changed afterwards.
    std::string sig = ours.sign(data, true, "timestamp:1");
    std::string file = [&] {
        std::vector<std::uint8_t> raw(sig.size());
        std::size_t n = 0;
        sodium_base642bin(raw.data(), raw.size(), sig.data(), sig.size(), nullptr, &n, nullptr,
                          sodium_base64_VARIANT_ORIGINAL);
        return std::string(raw.begin(), raw.begin() + n);
    }();
    file.replace(file.find("timestamp:1"), 11, "timestamp:2");
    EXPECT_FALSE(up::verify_signature(data, b64(file), ours.pubkey()).ok());
    EXPECT_FALSE(up::verify_signature(data, "not base64 at all!", ours.pubkey()).ok());
}

TEST(Updater, UnpackPlacesWholeArchivesAndRefusesEscapes) {
    TempDir dir;
    std::ofstream(dir.path / "velmora") << "old";
    auto placed =
        up::unpack(tar_gz({{"velmora", "new program"}, {"share/readme", "hi"}}), dir.path);
    ASSERT_TRUE(placed.ok()) << placed.error().text();
    EXPECT_EQ(read(dir.path / "velmora"), "new program");
    EXPECT_EQ(read(dir.path / "share/readme"), "hi");

    auto escape = up::unpack(tar_gz({{"velmora", "evil"}, {"../outside", "x"}}), dir.path);
    EXPECT_FALSE(escape.ok());
    EXPECT_EQ(read(dir.path / "velmora"), "new program") << "nothing of a refused archive lands";
    EXPECT_FALSE(fs::exists(dir.path.parent_path() / "outside"));
    for (auto& e : fs::directory_iterator(dir.path))
        EXPECT_FALSE(e.path().string().ends_with(".update-tmp"));
    EXPECT_FALSE(up::unpack(fw::Bytes{1, 2, 3}, dir.path).ok());
}

// Every entry below `root` with its content ("/" for a folder, "-> x" for a link).
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const auto rel = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "/";
        else
            out[rel] = read(it->path());
    }
    return out;
}

TEST(Updater, ARefusedArchiveChangesNothingOnDisk) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
    };
    const std::vector<Case> cases = {
        {"a file where the program has a folder", {{"velmora", "new"}, {"share", "file"}}},
        {"a folder where the program has a file", {{"velmora", "new"}, {"notes.txt/x", "x"}}},
        {"a folder through a link", {{"velmora", "new"}, {"linked/x", "x"}}},
        {"a name given twice", {{"velmora", "new"}, {"share/readme", "a"}, {"share/readme", "b"}}},
        {"a file and a folder of one name", {{"velmora", "new"}, {"lib", "x"}, {"lib/a.so", "y"}}},
        {"an entry escaping the folder", {{"velmora", "new"}, {"../outside", "x"}}},
        {"an entry escaping inside its name", {{"velmora", "new"}, {"share/../../outside", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path install = dir.path / "install";
        fs::create_directories(install / "share");
        std::ofstream(install / "velmora") << "old";
        std::ofstream(install / "share/readme") << "old readme";
        std::ofstream(install / "notes.txt") << "notes";
        fs::create_directories(dir.path / "elsewhere");
        fs::create_directory_symlink(dir.path / "elsewhere", install / "linked");
        const auto before = tree_of(dir.path);
        EXPECT_FALSE(up::unpack(tar_gz(c.files), install).ok());
        EXPECT_EQ(tree_of(dir.path), before);
    }
}

TEST(Updater, UpdatesComeOnlyFromSecureAddressesOrThisMachine) {
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const auto& c : std::vector<Case>{
             {"https://updates.example/latest.json", true},
             {"http://127.0.0.1:8080/latest.json", true},
             {"http://localhost/latest.json", true},
             {"http://updates.example/latest.json", false},
             {"http://127.0.0.1:@other-host/latest.json", false},
             {"http://127.0.0.1@other-host/latest.json", false},
             {"https://user:secret@updates.example/latest.json", false},
             {"http://127.0.0.1.other-host.example/latest.json", false},
             {"ftp://127.0.0.1/latest.json", false},
             {"not an address", false},
         })
        EXPECT_EQ(up::address_allowed(c.url), c.allowed) << c.url;
}

TEST(Updater, ChecksDownloadsAndInstallsFromAServer) {
    Signer key;
    TempDir served, install;
    std::ofstream(install.path / "velmora") << "0.1.16";
    fw::Bytes archive = tar_gz({{"velmora", "0.2.0"}});
    std::ofstream(served.path / "velmora.tar.gz", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()),
               static_cast<std::streamsize>(archive.size()));
    fw::Bytes forged = tar_gz({{"velmora", "forged"}});
    std::ofstream(served.path / "forged.tar.gz", std::ios::binary)
        .write(reinterpret_cast<const char*>(forged.data()),
               static_cast<std::streamsize>(forged.size()));
    Server server(served.path);
    auto manifest = [&](const std::string& version, const std::string& file) {
        return json{
            {"version", version},
            {"notes", "Better"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms",
             {{"linux-x86_64", {{"url", server.url(file)}, {"signature", key.sign(archive)}}}}}};
    };
    std::ofstream(served.path / "latest.json") << manifest("0.2.0", "velmora.tar.gz").dump();
    std::ofstream(served.path / "same.json") << manifest("0.1.16", "velmora.tar.gz").dump();
    std::ofstream(served.path / "forged.json") << manifest("0.3.0", "forged.tar.gz").dump();

    auto make_app = [&](const std::string& endpoint, FakeBackend& backend) {
        fw::AppBuilder b;
        b.info({.name = "Velmora", .version = "0.1.16", .identifier = "org.example.test"});
        b.plugin(up::plugin(json{{"endpoints", {server.url(endpoint)}}, {"pubkey", key.pubkey()}},
                            install.path));
        auto app = b.build(backend, fw::AppPaths{});
        EXPECT_TRUE(app->run_setups().ok());
        app->webview_created("main");
        return app;
    };
    auto call = [](fw::App& app, FakeBackend& backend, const std::string& cmd, json args) {
        std::promise<fw::Reply> p;
        auto f = p.get_future();
        app.handle(fw::Request{.command = cmd,
                               .webview = "main",
                               .origin = "app://localhost",
                               .body = std::move(args)},
                   fw::Responder([&](fw::Reply r) { p.set_value(std::move(r)); }));
        while (f.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
            backend.drain();
        backend.drain();
        return f.get();
    };

    {
        FakeBackend backend;
        auto app = make_app("same.json", backend);
        auto r = call(*app, backend, "plugin:updater|check", json::object());
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_TRUE(std::get<json>(r.value()).is_null()) << "the program is current";
    }
    {
        FakeBackend backend;
        auto app = make_app("latest.json", backend);
        auto checked = call(*app, backend, "plugin:updater|check", json::object());
        ASSERT_TRUE(checked.ok()) << checked.error().text();
        json update = std::get<json>(checked.value());
        EXPECT_EQ(update["version"], "0.2.0");
        EXPECT_EQ(update["currentVersion"], "0.1.16");
        auto down = call(*app, backend, "plugin:updater|download",
                         json{{"rid", update["rid"]}, {"onEvent", {{"$channel", 3}}}});
        ASSERT_TRUE(down.ok()) << down.error().text();
        std::vector<std::string> events;
        const std::string prefix = "window.__VELMORA_IPC__&&window.__VELMORA_IPC__.deliver(";
        for (const auto& s : backend.scripts["main"])
            for (const auto& m : json::parse(s.substr(prefix.size(), s.size() - prefix.size() - 2)))
                events.push_back(m["m"]["event"]);
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front(), "Started");
        EXPECT_EQ(events.back(), "Finished");
        EXPECT_EQ(read(install.path / "velmora"), "0.1.16") << "nothing changes before install";
        ASSERT_TRUE(
            call(*app, backend, "plugin:updater|install", json{{"rid", update["rid"]}}).ok());
        EXPECT_EQ(read(install.path / "velmora"), "0.2.0");
    }
    {
        FakeBackend backend;
        auto app = make_app("forged.json", backend);
        auto checked = call(*app, backend, "plugin:updater|check", json::object());
        ASSERT_TRUE(checked.ok());
        auto rid = std::get<json>(checked.value())["rid"];
        auto down = call(*app, backend, "plugin:updater|download_and_install",
                         json{{"rid", rid}, {"onEvent", {{"$channel", 4}}}});
        ASSERT_FALSE(down.ok());
        EXPECT_EQ(down.error().text(),
                  "The update's signature doesn't match: it wasn't made by Velmora's maker.");
        EXPECT_EQ(read(install.path / "velmora"), "0.2.0") << "a forged archive is never unpacked";
    }
}
