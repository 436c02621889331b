#pragma once

#include "media/cancellation.hpp"
#include "media/error.hpp"
#include "media/request.hpp"
#include "media/response.hpp"

#include <span>
#include <string_view>
#include <variant>

// The operations the engine carries out, one per request case. To add one: write its
// function in a file of its own, declare it below, and list it in `operations()`.
// Until then its requests answer "unknown native media operation".
namespace velmox_media {

struct Operation {
    std::string_view name;
    MediaResult<Response> (*run)(Request const&, Cancellation const&);
};

// The table entry for an operation function of one request case.
template<typename Case, MediaResult<Response> (*function)(Case const&, Cancellation const&)>
constexpr Operation operation()
{
    return { Case::name, [](Request const& request, Cancellation const& cancellation) {
                return function(std::get<Case>(request), cancellation);
            } };
}

// Every operation built so far.
std::span<Operation const> operations();

}
