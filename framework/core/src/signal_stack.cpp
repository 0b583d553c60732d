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
    stack_t s{};
    s.ss_flags = SS_DISABLE;
    sigaltstack(&s, nullptr);
}

} // namespace fw
