/*
 * Converts a clipboard offer to one byte string and back. The tag comes first, then a 32-bit
 * target count, and for each target a 32-bit name length, the name, a 64-bit data length and the
 * data. The decoder reads in this same order, so both sides must change together.
 */
#include "platform/clipboard.hpp"

#include <cstdint>
#include <cstring>
#include <fmt/core.h>

namespace velmox::platform::clipboard {

// The starter and the owner are the same build, so the layout needs no versioning; the
// tag only catches a program that was started with the wrong input.
static constexpr std::string_view offer_tag = "velmox-clipboard-offer\n";
// Atom names are short; a bound keeps a damaged length from asking for gigabytes.
static constexpr std::size_t max_name_length = 255;
// Checked while decoding; encode_offer does not enforce it.
static constexpr std::size_t max_targets = 64;

// Writes the value in the machine's own byte order, so T must be trivially copyable and have the
// same width as in the matching read.
template<typename T>
static void put(std::string& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

namespace {

// Consumes the input from the front. A failed read leaves the position unchanged.
class Reader {
public:
    explicit Reader(std::string_view bytes)
        : m_rest(bytes)
    {
    }

    template<typename T>
    Result<T> number()
    {
        if (m_rest.size() < sizeof(T))
            return fail("offer is truncated");
        T value;
        // memcpy because the number may lie at an unaligned address.
        std::memcpy(&value, m_rest.data(), sizeof(T));
        m_rest.remove_prefix(sizeof(T));
        return value;
    }

    Result<std::string_view> bytes(std::uint64_t length)
    {
        // Compared at 64 bits before the casts below, so a huge length fails here instead of being
        // shortened. The returned view points into the input.
        if (m_rest.size() < length)
            return fail("offer is truncated");
        auto const taken = m_rest.substr(0, static_cast<std::size_t>(length));
        m_rest.remove_prefix(static_cast<std::size_t>(length));
        return taken;
    }

    bool at_end() const { return m_rest.empty(); }

private:
    std::string_view m_rest;
};

}

std::string encode_offer(Offer const& offer)
{
    // Computes the exact size to avoid regrowth: one "image/png" target with 100 bytes takes 23 +
    // 4 + 4 + 9 + 8 + 100 = 148.
    std::size_t size = offer_tag.size() + sizeof(std::uint32_t);
    for (auto const& target : offer.targets)
        size += sizeof(std::uint32_t) + target.name.size() + sizeof(std::uint64_t) + target.data.size();
    std::string out;
    out.reserve(size);
    out.append(offer_tag);
    put(out, static_cast<std::uint32_t>(offer.targets.size()));
    for (auto const& target : offer.targets) {
        put(out, static_cast<std::uint32_t>(target.name.size()));
        out.append(target.name);
        put(out, static_cast<std::uint64_t>(target.data.size()));
        out.append(target.data);
    }
    return out;
}

Result<Offer> decode_offer(std::string_view bytes)
{
    if (!bytes.starts_with(offer_tag))
        return fail("input is not a clipboard offer");
    Reader reader(bytes.substr(offer_tag.size()));
    auto const count = TRY(reader.number<std::uint32_t>());
    // An empty offer is refused too.
    if (count == 0 || count > max_targets)
        return fail(fmt::format("offer has {} targets", count));
    Offer offer;
    for (std::uint32_t index = 0; index < count; ++index) {
        auto const name_length = TRY(reader.number<std::uint32_t>());
        if (name_length == 0 || name_length > max_name_length)
            return fail(fmt::format("offer has a target name of {} bytes", name_length));
        auto const name = TRY(reader.bytes(name_length));
        auto const data_length = TRY(reader.number<std::uint64_t>());
        auto const data = TRY(reader.bytes(data_length));
        // Copies the bytes, so the offer outlives the input.
        offer.targets.push_back(Target { std::string(name), std::string(data) });
    }
    if (!reader.at_end())
        return fail("offer has trailing bytes");
    return offer;
}

}
