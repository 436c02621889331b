#pragma once

#include "core/library/domain.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace velmox_core::sqlite {
class Connection;
}

namespace velmox_core::library {

// A library's captures, newest first, read as a whole list. A list made `deferred` reads the
// rows the first time anything asks for them, so that a process which only adds a capture
// pays nothing for a large library. Used by one thread at a time, like its library.
class EntryList {
public:
    EntryList() = default;
    explicit EntryList(std::vector<domain::Entry> entries)
        : m_entries(std::move(entries))
    {
    }
    // Reads from `connection`, which must outlive the list or be replaced by rebind().
    static EntryList deferred(sqlite::Connection& connection);
    void rebind(sqlite::Connection& connection) { m_connection = &connection; }

    bool loaded() const { return m_entries.has_value(); }
    // The entries, read now when they were deferred. A deferred read that fails (a row the
    // library cannot read) is logged and leaves the list empty; Library::open reports it.
    std::vector<domain::Entry>& list();
    std::vector<domain::Entry> const& list() const;
    operator std::vector<domain::Entry> const&() const { return list(); }

    EntryList& operator=(std::vector<domain::Entry> entries)
    {
        m_entries = std::move(entries);
        return *this;
    }

    std::size_t size() const { return list().size(); }
    bool empty() const { return list().empty(); }
    domain::Entry& operator[](std::size_t index) { return list()[index]; }
    domain::Entry const& operator[](std::size_t index) const { return list()[index]; }
    domain::Entry& front() { return list().front(); }
    domain::Entry const& front() const { return list().front(); }
    auto begin() { return list().begin(); }
    auto end() { return list().end(); }
    auto begin() const { return list().begin(); }
    auto end() const { return list().end(); }

    friend bool operator==(EntryList const& a, EntryList const& b) { return a.list() == b.list(); }

private:
    sqlite::Connection* m_connection = nullptr;
    mutable std::optional<std::vector<domain::Entry>> m_entries;
};

}
