/*
 * Reads the encoder's output until it ends, runs it through an optional filter and hands each
 * block to the destinations' queues. The queues share one read-only block, so more destinations
 * cost no further copies.
 */
#include "live/session_threads.hpp"

#include <cerrno>
#include <unistd.h>

namespace velmora::live {

void distribute(Shared& shared, Block block) {
    if (!block || block->empty())
        return;
    const std::uint64_t size = block->size();
    for (std::size_t i = 0; i < shared.destinations.size(); ++i) {
        Destination& d = *shared.destinations[i];
        // A relay with too much waiting loses this block and is marked as behind, so it can't hold
        // up the others or grow without limit; other kinds of destination are not skipped.
        if (d.relay && d.queued.load() > relay_backlog_limit) {
            shared.update_destination(i, [](DestinationStatus& s) { s.behind = true; });
            continue;
        }
        // Counted before the send, so that whoever takes the block at once finds it in the count;
        // a refused block is taken off again.
        d.queued += size;
        if (!d.queue->send(block))
            d.queued -= size;
    }
}

void fan_out(fw::UniqueFd output, std::shared_ptr<Shared> shared,
             std::unique_ptr<StreamFilter> filter) {
    auto pass = [&](std::vector<std::uint8_t> bytes) {
        if (!bytes.empty())
            distribute(*shared,
                       std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
    };
    std::vector<std::uint8_t> buffer(read_size);
    for (;;) {
        const ssize_t n = ::read(output.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        // End of output and read errors both end the loop and still run the steps below.
        if (n <= 0)
            break;
        const auto size = static_cast<std::size_t>(n);
        if (filter)
            pass(filter->push(std::span(buffer.data(), size)));
        else
            pass(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
    }
    // The filter may hold back its last bytes, which must be queued before the queues close.
    if (filter)
        pass(filter->flush());
    for (auto& d : shared->destinations)
        d->queue->close();
}

} // namespace velmora::live
