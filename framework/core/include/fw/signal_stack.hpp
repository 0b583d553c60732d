// A stack of its own for signal handlers on the calling thread, so that a handler for SIGSEGV
// still runs when the thread's own stack has overflowed. Each thread needs its own: the
// alternate stack is a per-thread setting.
#pragma once

#include <memory>

namespace fw {

class SignalStack {
  public:
    SignalStack();
    ~SignalStack();
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

  private:
    std::unique_ptr<char[]> memory_;
    bool installed_ = false;
};

} // namespace fw
