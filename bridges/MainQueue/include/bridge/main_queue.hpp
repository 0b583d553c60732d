// A way to post work to the program's main loop, handed to a bridge at set-up. Until it is set
// (and after it is cleared with an empty function) posts are dropped, so a bridge's operations
// fail or finish at once instead of waiting on a loop that isn't there.
#pragma once

#include <functional>
#include <mutex>

namespace bridge {

using MainPost = std::function<void(std::function<void()>)>;

class MainQueue {
  public:
    void set(MainPost post);
    // Queues a job on the main loop; false (and the job dropped) when no main loop is attached.
    bool post(std::function<void()> job);

  private:
    std::mutex mutex_;
    MainPost post_;
};

} // namespace bridge
