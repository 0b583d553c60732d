// The live session's handle on one running ffmpeg child: started from an argument vector (never a
// shell) in its own process group, with the standard streams its role needs. The handle kills and
// reaps a child still running when it goes, so no child outlives its owner unreaped.
#pragma once

#include "fw/result.hpp"
#include "fw/unique_fd.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::live {

enum class Role { encoder, relay };

// How the child ended, from its raw wait status.
struct ExitResult {
    bool normal = false; // the low seven bits of the status are 0
    int code = 0;        // bits 8 to 15
    bool operator==(const ExitResult&) const = default;
};
ExitResult exit_result(int raw_status);

class FfmpegProcess {
  public:
    explicit FfmpegProcess(pid_t pid) : pid_(pid) {}
    ~FfmpegProcess();
    FfmpegProcess(const FfmpegProcess&) = delete;
    FfmpegProcess& operator=(const FfmpegProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Ends the child (and its process group) at once; nothing to do once it has been reaped.
    fw::Result<void> kill();
    fw::Result<ExitResult> wait();
    // Nothing while the child still runs.
    fw::Result<std::optional<ExitResult>> try_wait();

  private:
    pid_t pid_;
    std::optional<ExitResult> done_;
};

// The handle as several threads share it.
struct SharedProcess {
    explicit SharedProcess(pid_t pid) : process(pid) {}
    std::mutex mutex;
    FfmpegProcess process;
};

struct FfmpegChild {
    std::shared_ptr<SharedProcess> handle;
    fw::UniqueFd input;  // a pipe to its standard input, when it has one
    fw::UniqueFd output; // the encoder's standard output
    fw::UniqueFd errors; // its standard error
};

// The sidecar program beside this executable.
std::filesystem::path sidecar_program();

// Input: the encoder's is a pipe only when `piped_input`, otherwise empty; a relay's always is.
// Output: the encoder's is a pipe; a relay's is discarded. Errors: always a pipe.
// Fails with "Couldn't start ffmpeg: " and the cause.
fw::Result<FfmpegChild> start_ffmpeg(const std::filesystem::path& program, Role role,
                                     const std::vector<std::string>& args, bool piped_input);

} // namespace velmora::live
