#pragma once
// Stored objects (pictures, uploads) in a folder, each under an id the service makes, never under
// a name a client chose. Written to a ".part" file, synced, then renamed into place, so a reader
// in any process sharing the folder sees a whole object or none. A ".part" file is locked
// (flock) while its writer lives, so one a crash left behind can be told from one being written.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace cloud {

class Objects {
  public:
    explicit Objects(std::string folder);

    // A new object written piece by piece, for objects too large to hold in memory. Nothing is
    // visible under the id until commit(); a writer dropped before that leaves nothing behind.
    class Writer {
      public:
        explicit Writer(const Objects& objects);
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        const std::string& id() const { return id_; }
        void write(const char* data, std::size_t size);
        // Appends the whole file at `path` (copied inside the kernel where it can be).
        void append_file(const std::string& path);
        // Makes the bytes durable under the ".part" name: after this, a crash leaves a whole
        // object there, which recover() puts in place once its record exists.
        void sync();
        // Syncs and renames into place; answers the id.
        std::string commit();

      private:
        std::string id_;
        std::string path_;
        std::string part_;
        int fd_ = -1;
        bool synced_ = false;
    };

    // Stores `bytes` and answers the new object's id.
    std::string put(const std::string& bytes);
    std::optional<std::string> get(const std::string& id) const;
    // Removes an object's bytes; false when its file is still there (the removal failed).
    bool remove(const std::string& id);
    const std::string& folder() const { return folder_; }
    // Where an object's bytes live; none for a text that isn't an object id.
    std::optional<std::string> path_of(const std::string& id) const;
    // After a crash: every ".part" file no living writer holds is put in place when `recorded`
    // says its object has a record (it was synced before the record was written), and removed
    // otherwise. Safe while other processes sharing the folder write.
    void recover(const std::function<bool(const std::string& id)>& recorded);

  private:
    std::string folder_;
};

// Writes all of `size` bytes to `fd`, going on after short writes; throws with a sentence that
// starts with `what` on failure.
void write_all(int fd, const char* data, std::size_t size, const std::string& what);
void sync_folder(const std::string& folder);
// The whole file at `path` in one read (a piece is most of a megabyte), or none when it can't be
// opened or read.
std::optional<std::string> file_bytes(const std::string& path);
// Opens a new file for writing only (O_EXCL, mode 0600) and locks it for as long as it is open,
// marking it as being written; -1 on failure with errno set.
int open_locked_part(const std::string& path);

// A fresh work name for piece `n` in `folder` ("{n}.{random}.part"), the folder made first.
std::string work_name(const std::string& folder, std::int64_t n);

// A file written under a work name: opened new and locked while written (so recovery tells it
// from one a crashed writer left), and removed with its handle unless `place` put it where it
// belongs.
class PartFile {
  public:
    // Opens `path`; `error()` is then 0, or the errno of the failed open.
    explicit PartFile(std::string path);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    int error() const { return error_; }
    std::int64_t written() const { return written_; }
    // Appends all of the bytes; throws with a sentence that starts with `what`.
    void write(const char* data, std::size_t size, const std::string& what);
    // Flushes the bytes to disk first when `sync` (throwing with `what` on failure), closes the
    // file and renames it to `target`; answers the rename's error, the work file then being
    // removed with this object.
    std::error_code place(const std::string& target, bool sync, const std::string& what);

  private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    std::int64_t written_ = 0;
    bool placed_ = false;
};

} // namespace cloud
