/*
 * Builds the context on a second thread and blocks the caller until that thread ends. The result
 * comes back through a shared_ptr on the caller's stack, which outlives the thread because the
 * join comes before the return.
 */
#include "context_thread.hpp"

#include "fw/assets/asset_table.hpp"
#include "fw/panic.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <pthread.h>
#include <unistd.h>

const fw::assets::AssetTable& velmora_asset_table();

namespace velmora {
namespace {

void* build(void* out) {
    try {
        *static_cast<std::shared_ptr<const config::AppContext>*>(out) =
            std::make_shared<const config::AppContext>(
                config::build_app_context(velmora_asset_table()));
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "velmora: building the generated context panicked during creation: %s\n",
                     e.what());
        std::fflush(stderr);
        // _exit ends the whole process from this thread without running atexit handlers or static
        // destructors; stderr is flushed by hand for that reason.
        _exit(fw::panic_exit_status);
    }
    return nullptr;
}

} // namespace

std::shared_ptr<const config::AppContext> build_context_on_thread() {
    std::shared_ptr<const config::AppContext> ctx;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_stack_size);
    pthread_t thread;
    // pthread_create returns its error number instead of setting errno, so strerror takes rc.
    int rc = pthread_create(&thread, &attr, build, &ctx);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fw::panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    return ctx;
}

} // namespace velmora
