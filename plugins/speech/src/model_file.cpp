#include "model_file.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plugins::speech {
namespace {

constexpr std::size_t read_size = 262144;
// Writeback is started in steps this large: big enough that the disk gets long runs, small
// enough that little is left for the final flush.
constexpr std::uint64_t writeback_step = 8u << 20;

// The reader's buffer, mapped for the download alone: from the heap, the allocator would keep its
// pages once it was freed, and the program would stay larger by it for good.
class ReadBuffer {
  public:
    ReadBuffer()
        : data_(static_cast<char*>(::mmap(nullptr, read_size, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
    ~ReadBuffer() {
        if (data_ != MAP_FAILED)
            ::munmap(data_, read_size);
    }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;
    char* data() const { return data_ == MAP_FAILED ? nullptr : data_; }

  private:
    char* data_;
};

} // namespace

fw::Result<std::unique_ptr<ModelFile>> ModelFile::create(const std::filesystem::path& path) {
    fw::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd)
        return fw::fail("Couldn't create " + path.string() + ": " + std::strerror(errno));
    return std::unique_ptr<ModelFile>(new ModelFile(path, std::move(fd)));
}

ModelFile::ModelFile(std::filesystem::path path, fw::UniqueFd fd)
    : path_(std::move(path)), fd_(std::move(fd)), reader_([this] { read_back(); }) {}

ModelFile::~ModelFile() {
    stop(false);
}

void ModelFile::stop(bool drain) {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (!drain)
            abandoned_ = true;
    }
    changed_.notify_all();
    if (reader_.joinable())
        reader_.join();
}

fw::Result<void> ModelFile::write(const char* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd_.get(), data + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return fw::fail(w < 0 ? std::strerror(errno) : "nothing could be written");
        done += static_cast<std::size_t>(w);
    }
    {
        std::lock_guard lock(mutex_);
        written_ += n;
    }
    changed_.notify_one();
    return {};
}

// Hashes what has been written, from the file itself, so the digest is that of the bytes on the
// disk; and asks the kernel to start writing each step out while the download goes on.
void ModelFile::read_back() {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    ReadBuffer buffer;
    if (!buffer.data()) {
        std::lock_guard lock(mutex_);
        read_error_ = std::strerror(errno);
        return;
    }
    std::uint64_t at = 0, flushed = 0;
    for (;;) {
        std::uint64_t end = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || written_ > at; });
            if (abandoned_)
                return;
            if (written_ == at) // stopping, with everything hashed
                break;
            end = written_;
        }
        while (at < end && !abandoned_) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(read_size, end - at));
            const ssize_t r = ::pread(fd_.get(), buffer.data(), want, static_cast<off_t>(at));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                const std::string cause = r < 0 ? std::strerror(errno) : "it is shorter than was written";
                std::lock_guard lock(mutex_);
                read_error_ = cause;
                return;
            }
            EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(r));
            at += static_cast<std::uint64_t>(r);
        }
        if (at - flushed >= writeback_step) {
            // Only starts the writing: the final fsync still waits for all of it.
            ::sync_file_range(fd_.get(), static_cast<off_t>(flushed), static_cast<off_t>(at - flushed),
                              SYNC_FILE_RANGE_WRITE);
            flushed = at;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &n);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    std::lock_guard lock(mutex_);
    digest_ = std::move(hex);
}

fw::Result<std::string> ModelFile::digest() {
    // The reader finishes what is written, then ends with the digest.
    stop(true);
    std::lock_guard lock(mutex_);
    if (!read_error_.empty())
        return fw::fail(read_error_);
    return digest_;
}

fw::Result<void> ModelFile::save() {
    if (::fsync(fd_.get()) != 0)
        return fw::fail(std::strerror(errno));
    if (::close(fd_.release()) != 0)
        return fw::fail(std::strerror(errno));
    return {};
}

void ModelFile::discard() {
    stop(false);
    fd_.reset();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

} // namespace plugins::speech
