/*
 * Cuts the name to 15 bytes itself, because pthread_setname_np refuses a longer one instead of
 * shortening it.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace tolmare::platform {

void set_thread_name(std::string_view name) {
    std::string kernel_name(name.substr(0, 15));
    pthread_setname_np(pthread_self(), kernel_name.c_str());
}

}  // namespace tolmare::platform
