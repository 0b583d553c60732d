/*
 * Gives a thread a separate stack for signal handlers, so a handler can still run after the normal
 * stack has overflowed. The alternate stack belongs to the calling thread, so the object must be
 * created and destroyed on the thread it serves.
 */
#include "fw/signal_stack.hpp"

#include <csignal>

namespace fw {
namespace {
constexpr std::size_t stack_size = 64 * 1024;
}

SignalStack::SignalStack() : memory_(std::make_unique<char[]>(stack_size)) {
    stack_t s{};
    s.ss_sp = memory_.get();
    s.ss_size = stack_size;
    installed_ = sigaltstack(&s, nullptr) == 0;
}

SignalStack::~SignalStack() {
    if (!installed_)
        return;
    // Switched off before the member that owns the memory is destroyed.
    stack_t s{};
    s.ss_flags = SS_DISABLE;
    sigaltstack(&s, nullptr);
}

void run_fault_handlers_on_signal_stack() {
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_ONSTACK))
            continue;
        // Default and ignored signals have no handler that would need a stack.
        if (!(current.sa_flags & SA_SIGINFO) &&
            (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN))
            continue;
        current.sa_flags |= SA_ONSTACK;
        sigaction(signal, &current, nullptr);
    }
}

} // namespace fw
