/*
 * Names the calling thread, cutting first because pthread_setname_np rejects names over 15 bytes
 * outright.
 */
#include "platform/thread_name.hpp"

#include <cstring>
#include <pthread.h>
#include <string>

namespace velmox::platform {

void name_this_thread(char const* name)
{
    std::string cut(name, std::min<std::size_t>(std::strlen(name), 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

}
