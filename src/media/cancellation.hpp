#pragma once

#include "media/error.hpp"

namespace velmox_media {

// The caller's wish to stop, asked at the operation's own checkpoints. The engine never
// stops on its own initiative. Only the caller's thread may ask.
class Cancellation {
public:
    Cancellation(void* context, bool (*is_cancelled)(void*))
        : m_context(context)
        , m_is_cancelled(is_cancelled)
    {
    }

    bool requested() const { return m_is_cancelled && m_is_cancelled(m_context); }

    // Fails with code 99 "export cancelled" once the caller has asked to stop.
    MediaResult<void> check() const
    {
        if (requested())
            return fail(errors::cancelled);
        return {};
    }

private:
    void* m_context;
    bool (*m_is_cancelled)(void*);
};

}
