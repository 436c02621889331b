#pragma once

#include "core/worker/channel.hpp"

// The unbounded channel that carries a recording worker's events (started, finished, failed)
// to the thread that owns the recording, which polls it while its event loop turns. A sender
// whose receiver is gone drops its events without complaint.
namespace velmox_core::record {

template<typename T>
using EventSender = worker::Sender<T>;
template<typename T>
using EventReceiver = worker::Receiver<T>;
using ChannelEmpty = worker::ChannelEmpty;
using ChannelClosed = worker::ChannelClosed;

template<typename T>
std::pair<EventSender<T>, EventReceiver<T>> event_channel()
{
    return worker::unbounded_channel<T>();
}

}
