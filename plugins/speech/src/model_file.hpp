// The ".part" file a model download writes into. The receiving thread only copies bytes into it;
// a thread of the file's own reads them back to take their SHA-256 and starts their writeback to
// the disk as they come, so neither the digest nor the final flush waits until the body has ended
// (with the receiving, they took about as long again as the transfer itself).
#pragma once

#include "fw/result.hpp"
#include "fw/unique_fd.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace plugins::speech {

class ModelFile {
  public:
    // Creates (or empties) the file; fails with "Couldn't create {path}: {cause}".
    static fw::Result<std::unique_ptr<ModelFile>> create(const std::filesystem::path& path);
    // Stops the reading thread at once; the file stays as it is.
    ~ModelFile();
    ModelFile(const ModelFile&) = delete;
    ModelFile& operator=(const ModelFile&) = delete;

    // All of the bytes, appended; the cause on failure ("No space left on device").
    fw::Result<void> write(const char* data, std::size_t n);
    // The digest of everything written, in lower-case hexadecimal, once the reading thread has
    // caught up; the cause when the file could not be read back.
    fw::Result<std::string> digest();
    // Everything on the disk, then closed: after this a crash can't leave a short file behind
    // the rename that installs it.
    fw::Result<void> save();
    // Stops, closes and deletes the file.
    void discard();

  private:
    explicit ModelFile(std::filesystem::path path, fw::UniqueFd fd);
    void read_back();
    // Ends the reading thread: after hashing everything written (`drain`), or at once.
    void stop(bool drain);

    std::filesystem::path path_;
    fw::UniqueFd fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t written_ = 0; // guarded by mutex_
    bool stopping_ = false;     // guarded by mutex_
    std::atomic<bool> abandoned_ = false;
    std::string read_error_;    // guarded by mutex_
    std::string digest_;        // guarded by mutex_; set once the reader has hashed everything
    std::thread reader_;
};

} // namespace plugins::speech
