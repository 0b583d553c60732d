/*
 * Connects to the encoder's Unix socket and copies screen blocks from a queue into it until the
 * queue closes or a write fails. The encoder may take a while to listen, so connecting is retried
 * until the session stops or the encoder is gone. In each case the queue is then stopped and the
 * socket file removed.
 */
#include "live/screen_socket.hpp"
#include "live/session_threads.hpp"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace velmora::live {
namespace {

fw::UniqueFd connect_to(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = socket.native();
    // The path needs room for its closing null, so one exactly as long as sun_path is refused too.
    if (path.size() >= sizeof address.sun_path)
        return {};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fw::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return {};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

} // namespace

void feed_screen(std::filesystem::path socket, std::shared_ptr<BlockQueue> feed,
                 std::shared_ptr<Shared> shared, std::shared_ptr<SharedProcess> encoder) {
    block_broken_pipe_signal();
    for (;;) {
        if (fw::UniqueFd connection = connect_to(socket)) {
            Block block;
            while (feed->receive(block) == BlockQueue::Got::block)
                if (!write_all(connection.get(), block->data(), block->size()))
                    break;
            break;
        }
        if (shared->stopping)
            break;
        {
            // Without this check, an encoder that exits before listening would leave the loop
            // retrying until a stop.
            std::lock_guard lock(encoder->mutex);
            auto exited = encoder->process.try_wait();
            if (!exited || *exited)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    feed->stop_receiving();
    remove_screen_socket(socket);
}

} // namespace velmora::live
