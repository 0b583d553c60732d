/*
 * Turns one destination's queued stream blocks into numbered piece files. Blocks go from the queue
 * into a PieceCutter; each piece it finds is written, announced through emit and then dropped from
 * the buffer. When the queue closes, the rest is saved as a final piece and a closing event
 * follows. A failure stops the queue and ends the loop, and on both ways out the destination's
 * status is updated before finished is set.
 */
#include "live/piece_cutter.hpp"
#include "live/session_threads.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace velmora::live {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bounds the wait for a block, so that the loop still asks the cutter about its wall-time rule
// while nothing arrives.
constexpr auto receive_wait = 250ms;

std::string errno_text(int error) {
    // An error of 0 is reported as an I/O error, since its own text would read like a success.
    return std::error_code(error ? error : EIO, std::system_category()).message();
}

// Writes the piece under its ".part" name, syncs it and only then gives it its ".ts" name, so
// that whoever lists the folder never sees a piece half written. The failure's text otherwise.
std::optional<std::string> write_piece(const fs::path& folder, std::int64_t seq,
                                       std::span<const std::uint8_t> bytes) {
    const fs::path part = folder / (std::to_string(seq) + ".part");
    const fs::path done = folder / (std::to_string(seq) + ".ts");
    fw::UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd)
        return errno_text(errno);
    // Cleared so that a failed write that sets no errno isn't explained by an older error.
    errno = 0;
    if (!write_all(fd.get(), bytes.data(), bytes.size()))
        return errno_text(errno);
    // Syncing comes before the rename; otherwise a crash could leave the final name on a file
    // whose data never reached the disk.
    if (::fsync(fd.get()) != 0)
        return errno_text(errno);
    // The descriptor is released and closed by hand because close can report a late write error.
    if (::close(fd.release()) != 0)
        return errno_text(errno);
    std::error_code ec;
    fs::rename(part, done, ec);
    if (ec)
        return ec.message();
    return std::nullopt;
}

} // namespace

void run_pieces(std::shared_ptr<Shared> shared, std::size_t index,
                std::function<void(const PieceEvent&)> emit) {
    Destination& dest = *shared->destinations[index];
    std::uint32_t session = 0;
    {
        std::lock_guard lock(shared->status_mutex);
        session = shared->status.session;
    }
    // A failed worker takes nothing more: what the fan-out would queue for it is dropped.
    auto fail = [&](std::string text) {
        dest.queue->stop_receiving();
        dest.queued = 0;
        shared->update_destination(index, [&](DestinationStatus& s) {
            s.state = DestState::failed;
            s.error = std::move(text);
        });
        dest.finished = true;
    };

    std::error_code ec;
    fs::create_directories(dest.pieces_folder, ec);
    // Also catches a path that exists but isn't a folder.
    if (ec || !fs::is_directory(dest.pieces_folder)) {
        fail("Couldn't make a folder for the stream: " +
             (ec ? ec.message() : errno_text(ENOTDIR)));
        return;
    }

    using Clock = PieceCutter::Clock;
    PieceCutter cutter(Clock::now());
    std::int64_t seq = 0;
    // False once a piece couldn't be saved (the worker has failed).
    auto save = [&](std::size_t size) {
        // held() is a view of the cutter's buffer, so the bytes must be written before cut removes
        // them. seq moves on only after a success, which keeps the numbers without gaps from 0.
        if (auto error = write_piece(dest.pieces_folder, seq, cutter.held().first(size))) {
            fail("Couldn't save the stream to send: " + *error);
            return false;
        }
        emit(PieceEvent{session, dest.plan.id, seq, size, false});
        cutter.cut(size, Clock::now());
        ++seq;
        return true;
    };

    for (;;) {
        Block block;
        const auto got = dest.queue->receive(block, receive_wait);
        if (got == BlockQueue::Got::closed) {
            // What is left is saved whatever its length, even if the last packet is incomplete.
            if (!cutter.held().empty() && !save(cutter.held().size()))
                return;
            // Carries the number of the last piece written: after pieces 0, 1 and 2 it is 2, and
            // with no piece at all it is -1.
            emit(PieceEvent{session, dest.plan.id, seq - 1, 0, true});
            shared->update_destination(index, [](DestinationStatus& s) {
                s.state = DestState::ended;
            });
            dest.finished = true;
            return;
        }
        if (got == BlockQueue::Got::block) {
            dest.queued -= block->size();
            cutter.append(*block, Clock::now());
            dest.delivered += block->size();
            shared->update_destination(index, [](DestinationStatus& s) {
                if (s.state == DestState::connecting)
                    s.state = DestState::live;
            });
        }
        // One block can complete more than one piece, so the cutter is asked until it answers 0.
        while (const std::size_t size = cutter.next(Clock::now()))
            if (!save(size))
                return;
    }
}

} // namespace velmora::live
