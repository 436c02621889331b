#pragma once

#include "core/json/parse.hpp"
#include "core/video/native.hpp"

#include <cstring>
#include <fstream>
#include <string>

// A stand-in for the media engine's entry point, so the client's handling of every
// status and response can be driven without the engine. It follows the engine's buffer
// rule: the answer is copied with its NUL only when both fit.
struct FakeEngine {
    static inline std::string answer = "{}";
    static inline std::int32_t status = 0;
    // When set, the file named by the request's "destination" is written, as an export would.
    static inline bool writes_destination = false;
    // When set, the fake plays the canceller: it sets the flag behind the context mid-call.
    static inline bool cancels_during_call = false;

    static inline int calls = 0;
    static inline std::string request;
    static inline bool saw_cancellation = false;

    static void reset()
    {
        answer = "{}";
        status = 0;
        writes_destination = false;
        cancels_during_call = false;
        calls = 0;
        request.clear();
        saw_cancellation = false;
    }

    static std::int32_t execute(char const* text, void* context, bool (*is_cancelled)(void*), char* out, std::intptr_t capacity)
    {
        ++calls;
        request = text;
        if (cancels_during_call && !is_cancelled(context)) {
            static_cast<std::atomic<bool>*>(context)->store(true, std::memory_order_release);
            saw_cancellation = is_cancelled(context);
        }
        if (writes_destination)
            write_destination();
        if (answer.size() < static_cast<std::size_t>(capacity))
            std::memcpy(out, answer.c_str(), answer.size() + 1);
        return status;
    }

private:
    static void write_destination()
    {
        auto value = velmox_core::json::parse(request);
        auto const* destination = value->as_object()->find("destination")->as_string();
        std::ofstream(*destination) << "composed";
    }
};
