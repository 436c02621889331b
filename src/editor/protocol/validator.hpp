#pragma once

#include "core/json/value.hpp"

// The schema language of the protocol texts: a yes-or-no test with no message. The
// callers (command parser, event encoder) turn "no" into their own error text.
//
// A node is a type word ("string", "boolean", "u8", "u32", "u64", "usize", "i64", "f64",
// "json") or an object whose first usable keyword, in the order array, enum, literal,
// nullable, optional, record, ref, union, object, decides. The integer words test the
// number's kind as read, not only its value: 1.0 is never an integer, and "u64",
// "usize" and "i64" stop at 2^53 - 1 in magnitude so the page's numbers stay exact.
namespace velmox_editor::protocol {

// `definitions` is the parsed definitions text, where "ref" names are looked up.
// Any thread; allocates nothing.
bool validate_schema(velmox_core::json::Value const& value, velmox_core::json::Value const& node, velmox_core::json::Value const& definitions);

// Every member value of `members` matches `node` (any member names).
bool validate_record(velmox_core::json::Value const& node, velmox_core::json::Value const& definitions, velmox_core::json::Object const& members);

// `members` has a name that `declared` does not declare.
bool has_undeclared_member(velmox_core::json::Object const& members, velmox_core::json::Object const& declared);

// Every declared member is satisfied: present and matching, or absent and {"optional": …}.
bool validate_object_members(velmox_core::json::Object const& declared, velmox_core::json::Object const& members, velmox_core::json::Value const& definitions);

}
