/*
 * Runs the listener and the hand-over against each other over real Unix sockets in a throwaway
 * folder. accept_next blocks, so it runs in std::async while the test thread plays the second
 * copy, through hand_over or as a raw client that sends nothing or garbage; received.get() then
 * waits for the message. In the tests with bad clients a proper hand-over follows, to show that
 * the listener still works.
 */
#include "fw/plugins/single_instance.hpp"

#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace si = fw::single_instance;

namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp writes the real name over the six X's, so it needs a string that can be changed.
        std::string tmpl = (std::filesystem::temp_directory_path() / "si-test-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

} // namespace

TEST(SingleInstance, SecondCopyHandsItsArgumentsToTheFirst) {
    TempDir dir;
    auto socket = si::socket_path(dir.path, "org.example.app");
    // connect fails at once, as neither the folder nor the socket exists.
    EXPECT_FALSE(si::hand_over(socket, {{"app"}, "/"})) << "nobody listens yet";

    auto listener = si::Listener::bind(socket);
    ASSERT_TRUE(listener.ok()) << listener.error().text();
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto received = std::async(std::launch::async, [&] { return (*listener)->accept_next(); });
    EXPECT_TRUE(si::hand_over(socket, {{"/usr/bin/app", "movie.mp4", "ünïcode €.mov"}, "/home/u"}));
    auto m = received.get();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->args, (std::vector<std::string>{"/usr/bin/app", "movie.mp4", "ünïcode €.mov"}));
    EXPECT_EQ(m->cwd, "/home/u");

    // The file exists, so bind fails; the probe then reaches the listener, whose accept_next has
    // returned but whose socket still takes connections.
    auto second = si::Listener::bind(socket);
    EXPECT_FALSE(second.ok()) << "a live copy keeps its socket";

    (*listener)->close();
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket goes with its copy";
}

TEST(SingleInstance, StaleSocketIsReplacedAndGarbageIsIgnored) {
    TempDir dir;
    auto socket = si::socket_path(dir.path, "org.example.app");
    // Listener::bind, which otherwise makes this folder, hasn't run yet.
    std::filesystem::create_directories(socket.parent_path());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding creates the file and closing the descriptor doesn't remove it, which gives just the
    // leftover the listener has to replace.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd); // a copy that died without removing its socket

    auto listener = si::Listener::bind(socket);
    ASSERT_TRUE(listener.ok()) << listener.error().text();

    auto received = std::async(std::launch::async, [&] { return (*listener)->accept_next(); });
    // Something that isn't our message is dropped; the real one after it still arrives.
    int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(raw, "not json", 8), 8);
    ::shutdown(raw, SHUT_WR);
    char buf[8];
    // The read waits until the listener has dropped the connection: 0 bytes means it ended without
    // an "ok", and that the garbage was dealt with before the real message goes out.
    EXPECT_EQ(::read(raw, buf, sizeof buf), 0);
    ::close(raw);
    EXPECT_TRUE(si::hand_over(socket, {{"app", "x.mp4"}, "/tmp"}));
    auto m = received.get();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->args.back(), "x.mp4");
}

TEST(SingleInstance, RefusesAFolderOthersCanEnter) {
    TempDir dir;
    auto shared = dir.path / "shared";
    std::filesystem::create_directories(shared);
    ::chmod(shared.c_str(), 0777);
    // The folder is made private on the way; a symlink in its place is refused.
    auto link = dir.path / "link";
    std::filesystem::create_directory_symlink(shared, link);
    // chmod follows the link and lstat doesn't, so bind fails here although the target is already
    // at 0700.
    EXPECT_FALSE(si::Listener::bind(link / "instance.sock").ok());
    auto ok = si::Listener::bind(shared / "instance.sock");
    ASSERT_TRUE(ok.ok());
    struct stat st {};
    ::stat(shared.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

// Connections that never speak are read beside the real start, not before it: the second copy
// hands over at once while three silent ones are still open.
TEST(SingleInstance, SilentConnectionsDontHoldUpASecondStart) {
    TempDir dir;
    auto socket = si::socket_path(dir.path, "org.example.app");
    auto listener = si::Listener::bind(socket);
    ASSERT_TRUE(listener.ok()) << listener.error().text();
    auto received = std::async(std::launch::async, [&] { return (*listener)->accept_next(); });
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    std::vector<int> silent;
    // Three stay below max_pending, so none is pushed out. Waited for one after another, at 2 s
    // each, they would take 6 s and the hand-over would give up first.
    for (int i = 0; i < 3; ++i) {
        silent.push_back(::socket(AF_UNIX, SOCK_STREAM, 0));
        ASSERT_EQ(::connect(silent.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    // The hand-over itself waits at most 5 s for its answer.
    EXPECT_TRUE(si::hand_over(socket, {{"app", "late.mp4"}, "/tmp"}));
    auto m = received.get();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->args.back(), "late.mp4");
    for (int fd : silent)
        ::close(fd);
}

// A message nested past the depth limit is dropped like any other malformed one.
TEST(SingleInstance, DeeplyNestedMessagesAreDropped) {
    TempDir dir;
    auto socket = si::socket_path(dir.path, "org.example.app");
    auto listener = si::Listener::bind(socket);
    ASSERT_TRUE(listener.ok()) << listener.error().text();
    auto received = std::async(std::launch::async, [&] { return (*listener)->accept_next(); });
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A well-formed object of just over 200,000 bytes, far below the 1 MiB limit, so it's the
    // depth check that drops it and not the size.
    const std::string deep = R"({"cwd":"/","args":[)" + std::string(100000, '[') +
                             std::string(100000, ']') + "]}";
    ASSERT_TRUE(fw::send_all(raw, deep));
    ::shutdown(raw, SHUT_WR);
    char buf[8];
    EXPECT_EQ(::read(raw, buf, sizeof buf), 0) << "no answer for a dropped message";
    ::close(raw);
    EXPECT_TRUE(si::hand_over(socket, {{"app", "after.mp4"}, "/tmp"}));
    EXPECT_EQ(received.get()->args.back(), "after.mp4");
}
