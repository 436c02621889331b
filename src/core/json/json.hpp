#pragma once

// The one JSON module of Velmox. Every file format and message (preferences, the
// update state, media engine requests and responses, pointer tracks, the capture
// socket, cloud bodies, the stored credential, the editor protocol, MCP) reads and
// writes JSON through it, so that the number forms, escapes, error texts and limits
// are the same everywhere. It has no third-party JSON library in its headers.
//
// Reading a record:
//   1. `parse(text, {.duplicates = Duplicates::Keep})` gives a Value tree; syntax
//      faults, nesting past 127 levels and trailing text fail with
//      "… at line L column C". Keep repeats so the record can refuse its own fields.
//   2. `Record::read(value, shape)` matches the fields by exact name (optionally
//      also from an array by position), then typed getters give the texts readers
//      expect: "missing field `x`", "duplicate field `x`", "invalid type: string
//      \"a\", expected u32", "invalid value: integer `-1`, expected u32",
//      "invalid length 2, expected struct X with 3 elements", "unknown variant …".
//      Nested records: call Record::read on the field's Value.
//   Free-form values (editor payloads, MCP arguments) use Value directly; its number
//   kinds tell 1, -1 and 1.0 apart.
//
// Writing:
//   - A record with declared member order: `Writer` token by token (compact, or
//     pretty with two-space indents for config.json); `member(name, optional)`
//     writes null for an absent value.
//   - A Value: `write_value` / `to_string`; `MemberOrder::ByName` sorts members the
//     way the editor protocol requires and `ExponentSign::Explicit` gives its 1e+16.
//   - Floats are the shortest digits that read back to the same double; non-finite
//     ones are written as null.
//
// Bytes in JSON text: `encode_base64` / `decode_base64` (canonical standard base64).

#include "core/json/base64.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
