/*
 * Guards one in-memory update state with a borrow flag and publishes it. A guard object sets the
 * flag for the length of an edit or copy and clears it on scope exit, even when an edit throws.
 */
#include "app/updates/shared_state.hpp"

#include "platform/log.hpp"

#include <cstdlib>

namespace velmox::updates {

std::shared_ptr<SharedUpdateState> SharedUpdateState::make(UpdateState initial)
{
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<SharedUpdateState>(new SharedUpdateState(std::move(initial)));
}

SharedUpdateState::Borrow::Borrow(SharedUpdateState const& cell)
    : m_cell(cell)
{
    // Re-entry would let an inner change's write be overwritten by the outer one's.
    if (m_cell.m_borrowed) {
        log::error(log_target, "the update state was changed while a change was under way");
        std::abort();
    }
    m_cell.m_borrowed = true;
}

SharedUpdateState::Borrow::~Borrow()
{
    m_cell.m_borrowed = false;
}

UpdateState SharedUpdateState::snapshot() const
{
    Borrow const borrow(*this);
    // The copy is made before the guard is destroyed.
    return m_state;
}

Result<> SharedUpdateState::write() const
{
    return velmox_core::update::write_update_state(m_state);
}

void SharedUpdateState::log_write_failure(Result<> const& written)
{
    if (!written)
        log::error(log_target, "could not publish update state: {}", written.error().full());
}

}
