/*
 * Fills the capture list on first access and keeps it, so later calls return the same vector.
 * Without a connection the list is simply empty.
 */
#include "core/library/entry_list.hpp"

#include "core/library/persistence.hpp"
#include "platform/log.hpp"

#include <utility>

namespace velmox_core::library {

EntryList EntryList::deferred(sqlite::Connection& connection)
{
    EntryList list;
    list.m_connection = &connection;
    return list;
}

std::vector<domain::Entry> const& EntryList::list() const
{
    if (m_entries)
        return *m_entries;
    auto loaded = m_connection ? persistence::load_entries(*m_connection) : velmox::Result<std::vector<domain::Entry>> {};
    if (!loaded)
        velmox::log::warn("velmox_core::library", "could not read the library's captures: {}", loaded.error().full());
    // A failed read is stored as an empty list too, so it is not tried again.
    m_entries = loaded ? std::move(*loaded) : std::vector<domain::Entry> {};
    return *m_entries;
}

std::vector<domain::Entry>& EntryList::list()
{
    // The cast selects the const overload, which loads; a plain call would recurse forever.
    std::as_const(*this).list();
    return *m_entries;
}

}
