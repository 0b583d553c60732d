#pragma once
// Stored objects (pictures, uploads) in a folder, each under an id the service makes, never under
// a name a client chose. Written to a ".part" file, synced, then renamed into place, so a reader
// in any process sharing the folder sees a whole object or none.

#include <cstddef>
#include <optional>
#include <string>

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
        // Syncs and renames into place; answers the id.
        std::string commit();

      private:
        std::string id_;
        std::string path_;
        std::string part_;
        int fd_ = -1;
    };

    // Stores `bytes` and answers the new object's id.
    std::string put(const std::string& bytes);
    std::optional<std::string> get(const std::string& id) const;
    void remove(const std::string& id);
    const std::string& folder() const { return folder_; }
    // Where an object's bytes live; none for a text that isn't an object id.
    std::optional<std::string> path_of(const std::string& id) const;

  private:
    std::string folder_;
};

// Writes all of `size` bytes to `fd`, going on after short writes; throws with a sentence that
// starts with `what` on failure.
void write_all(int fd, const char* data, std::size_t size, const std::string& what);
void sync_folder(const std::string& folder);

} // namespace cloud
