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

// Makes whatever handlers are installed for the fault signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE)
// run on the thread's signal stack. Libraries install handlers of their own, chaining to the ones
// before them, without asking for the signal stack; on a stack overflow such a handler can't run
// and the process ends without any report. The handlers themselves are left as they are.
void run_fault_handlers_on_signal_stack();

} // namespace fw
