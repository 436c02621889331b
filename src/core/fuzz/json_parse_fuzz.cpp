// libFuzzer target for the JSON reader: any input must either fail with a message
// or give a value that writes out and reads back equal, in both layouts.

#include "core/fuzz/check.hpp"
#include "core/json/base64.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/json/write.hpp"

#include <string_view>

using namespace velmox_core::json;
using velmox_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const text = velmox_fuzz::text(data, size);

    for (auto duplicates : { Duplicates::Replace, Duplicates::Keep, Duplicates::Refuse }) {
        auto value = parse(text, { .duplicates = duplicates });
        if (!value) {
            check(!value.error().message.empty());
            continue;
        }
        for (auto layout : { Layout::Compact, Layout::Pretty }) {
            auto written = to_string(*value, { .layout = layout });
            auto back = parse(written, { .duplicates = Duplicates::Keep });
            check(back.has_value());
            check(*back == *value);
        }
        static constexpr std::string_view fields[] = { "a", "b" };
        auto record = Record::read(*value, { "struct Fuzz", fields, UnknownFields::Skip, ArrayForm::Accept });
        if (record) {
            (void)record->optional_string("a");
            (void)record->optional_integer<std::uint32_t>("b");
        }
    }

    auto bytes = decode_base64(text);
    if (bytes)
        check(encode_base64(*bytes) == text);
    return 0;
}
