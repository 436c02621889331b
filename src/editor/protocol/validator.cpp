/*
 * Walks a schema node and a JSON value side by side and answers whether they match.
 * validate_schema is the centre: it settles type words and literals, goes round its own loop for
 * keywords that only wrap another node, and hands arrays, records and objects to helpers that call
 * it back for each part. The first mismatch ends the walk, except that a union goes on to its next
 * alternative. A node that cannot be understood counts as a mismatch, so a broken schema refuses
 * values instead of letting them through.
 */
#include "editor/protocol/validator.hpp"

#include <cstdint>
#include <string_view>

namespace velmox_editor::protocol {

namespace json = velmox_core::json;

// The page reads numbers as doubles; beyond 2^53 integers stop being exact there.
static constexpr std::uint64_t max_safe_integer = 9007199254740991;

// The limit is exclusive, so callers pass one more than the largest value they accept: with 256,
// 255 passes and 256 fails. Text, negative numbers and 1.0 are not held as unsigned and fail too.
static bool unsigned_below(json::Value const& value, std::uint64_t limit)
{
    auto const* number = value.as_unsigned();
    return number && *number < limit;
}

// Same JSON kind and content; number kinds count (1 and 1.0 differ); object members
// are compared by name, whatever their order.
static bool values_equal(json::Value const& a, json::Value const& b)
{
    // Once the kinds agree, the casts of b below cannot give null, which is why they are used
    // without a check.
    if (a.kind() != b.kind())
        return false;
    if (auto const* left = a.as_array()) {
        auto const* right = b.as_array();
        if (left->size() != right->size())
            return false;
        for (std::size_t i = 0; i < left->size(); ++i) {
            if (!values_equal((*left)[i], (*right)[i]))
                return false;
        }
        return true;
    }
    if (auto const* left = a.as_object()) {
        auto const* right = b.as_object();
        // The loop looks up the left side's names alone, so this test is what catches extra
        // members on the right: {"a":1} against {"a":1,"b":2} ends here.
        if (left->size() != right->size())
            return false;
        for (auto const& member : *left) {
            auto const* other = right->find(member.name);
            if (!other || !values_equal(member.value, *other))
                return false;
        }
        return true;
    }
    return a == b;
}

static bool matches_type_word(json::Value const& value, std::string_view word)
{
    if (word == "string")
        return value.kind() == json::Kind::String;
    if (word == "boolean")
        return value.kind() == json::Kind::Boolean;
    if (word == "u8")
        return unsigned_below(value, 256);
    // The 1 is widened first because a shift by 32 does not fit a 32-bit integer. The largest
    // value accepted is 4294967295.
    if (word == "u32")
        return unsigned_below(value, std::uint64_t(1) << 32);
    // Adding one turns the largest accepted value into the exclusive limit: 9007199254740991
    // passes, 9007199254740992 does not.
    if (word == "u64" || word == "usize")
        return unsigned_below(value, max_safe_integer + 1);
    if (word == "i64") {
        // A number held as signed is tested against the lower bound alone, which relies on
        // non-negative numbers being held as unsigned: -5 is settled here, 5 by the test after it.
        if (auto const* negative = value.as_signed())
            return *negative >= -static_cast<std::int64_t>(max_safe_integer);
        return unsigned_below(value, max_safe_integer + 1);
    }
    if (word == "f64")
        return value.is_number();
    if (word == "json")
        return true;
    // An unknown word matches nothing, so a misspelt type in a schema refuses every value.
    return false;
}

// An array as the element node is a tuple, matched place by place: ["string","u8"] accepts ["a",3]
// but refuses ["a"]. Any other node applies to each element, whatever their number, so an empty
// array passes.
static bool validate_array(json::Value const& value, json::Value const& element_node, json::Value const& definitions)
{
    auto const* elements = value.as_array();
    if (!elements)
        return false;
    if (auto const* tuple = element_node.as_array()) {
        if (tuple->size() != elements->size())
            return false;
        for (std::size_t i = 0; i < tuple->size(); ++i) {
            if (!validate_schema((*elements)[i], (*tuple)[i], definitions))
                return false;
        }
        return true;
    }
    for (auto const& element : *elements) {
        if (!validate_schema(element, element_node, definitions))
            return false;
    }
    return true;
}

bool validate_schema(json::Value const& value, json::Value const& start, json::Value const& definitions)
{
    // "nullable", "optional" and "ref" only narrow down to an inner node, so they loop
    // instead of recursing.
    json::Value const* node = &start;
    // Each round either returns or moves node one step inward; the value stays the same
    // throughout.
    for (;;) {
        if (auto const* word = node->as_string())
            return matches_type_word(value, *word);
        auto const* keywords = node->as_object();
        if (!keywords)
            return false;

        if (auto const* inner = keywords->find("array"))
            return validate_array(value, *inner, definitions);
        // An enum whose argument is not a list is passed over and the later keywords get their
        // turn; "ref" and "union" treat an unusable argument the same way.
        if (auto const* list = keywords->find("enum"); list && list->as_array()) {
            for (auto const& candidate : *list->as_array()) {
                if (values_equal(candidate, value))
                    return true;
            }
            return false;
        }
        if (auto const* literal = keywords->find("literal"))
            return values_equal(*literal, value);
        // With {"nullable":"u8"}, null is accepted at once, while 7 goes round again with "u8" as
        // the node.
        if (auto const* inner = keywords->find("nullable")) {
            if (value.is_null())
                return true;
            node = inner;
            continue;
        }
        // A value is present by now, so the keyword has nothing left to decide; absence is handled
        // in validate_object_members. Null still fails unless the inner node takes it.
        if (auto const* inner = keywords->find("optional")) {
            node = inner;
            continue;
        }
        if (auto const* inner = keywords->find("record")) {
            auto const* members = value.as_object();
            return members && validate_record(*inner, definitions, *members);
        }
        // A definition may itself be a "ref", and the loop follows the chain. It has to end at a
        // node of another kind, because the rounds are not counted.
        if (auto const* name = keywords->find("ref"); name && name->as_string()) {
            auto const* table = definitions.as_object();
            auto const* definition = table ? table->find(*name->as_string()) : nullptr;
            if (!definition)
                return false;
            node = definition;
            continue;
        }
        if (auto const* list = keywords->find("union"); list && list->as_array()) {
            // The order of the alternatives affects how soon a match is found, not the answer.
            for (auto const& alternative : *list->as_array()) {
                if (validate_schema(value, alternative, definitions))
                    return true;
            }
            return false;
        }
        if (auto const* declared = keywords->find("object")) {
            auto const* declared_members = declared->as_object();
            auto const* members = value.as_object();
            // Both checks are needed: the first does not notice missing members, and the second
            // does not notice extra ones.
            return declared_members && members && !has_undeclared_member(*members, *declared_members)
                && validate_object_members(*declared_members, *members, definitions);
        }
        return false;
    }
}

// An object without members passes, as there is no value that could fail.
bool validate_record(json::Value const& node, json::Value const& definitions, json::Object const& members)
{
    for (auto const& member : members) {
        if (!validate_schema(member.value, node, definitions))
            return false;
    }
    return true;
}

// True is the refusing answer here, the reverse of the validate functions.
bool has_undeclared_member(json::Object const& members, json::Object const& declared)
{
    for (auto const& member : members) {
        if (!declared.find(member.name))
            return true;
    }
    return false;
}

bool validate_object_members(json::Object const& declared, json::Object const& members, json::Value const& definitions)
{
    for (auto const& member : declared) {
        json::Value const* node = &member.value;
        bool optional = false;
        if (auto const* keywords = node->as_object()) {
            // The wrapper is taken off before the lookup because it decides what absence means.
            // With {"optional":"u8"}, an absent member and 7 pass but null fails. Only the
            // outermost keyword counts: {"nullable":{"optional":"u8"}} still requires the member.
            if (auto const* inner = keywords->find("optional")) {
                node = inner;
                optional = true;
            }
        }
        auto const* value = members.find(member.name);
        if (!value) {
            if (!optional)
                return false;
            continue;
        }
        if (!validate_schema(*value, *node, definitions))
            return false;
    }
    return true;
}

}
