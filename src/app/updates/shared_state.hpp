#pragma once

#include "core/update/update.hpp"
#include "platform/error.hpp"

#include <memory>
#include <utility>

namespace velmox::updates {

using velmox_core::update::UpdatePhase;
using velmox_core::update::UpdateState;

inline constexpr std::string_view log_target = "velmox::updates";

// The update state shared by the start, the delegate and the request target, on the main
// thread only. Each change borrows it exclusively, edits it and writes update-state.json,
// so the editor always reads what the updater last reported. A change started from inside
// another one is a programming fault and aborts.
class SharedUpdateState {
public:
    static std::shared_ptr<SharedUpdateState> make(UpdateState initial);

    // A copy of the state; aborts while a change is under way.
    UpdateState snapshot() const;

    // Applies `edit` and writes the file; a write failure is returned, and the change is
    // kept in memory either way.
    template<typename Edit>
    Result<> update(Edit&& edit)
    {
        Borrow const borrow(*this);
        std::forward<Edit>(edit)(m_state);
        return write();
    }

    // The same, with a write failure logged at error as "could not publish update state".
    template<typename Edit>
    void change(Edit&& edit)
    {
        log_write_failure(update(std::forward<Edit>(edit)));
    }

private:
    explicit SharedUpdateState(UpdateState initial)
        : m_state(std::move(initial))
    {
    }

    class Borrow {
    public:
        explicit Borrow(SharedUpdateState const& cell);
        ~Borrow();
        Borrow(Borrow const&) = delete;
        Borrow& operator=(Borrow const&) = delete;

    private:
        SharedUpdateState const& m_cell;
    };

    Result<> write() const;
    static void log_write_failure(Result<> const& written);

    UpdateState m_state;
    mutable bool m_borrowed = false;
};

}
