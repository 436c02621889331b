#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace velmox {

// A failure: its own message and the chain of causes below it, outermost first.
// Internal messages are lower-case and name the failed action; user-facing ones are sentences.
struct Error {
    std::string message;
    std::vector<std::string> causes;

    // The one-line form used in logs and wherever a failure is stored as text:
    // "message: cause: deeper cause".
    std::string full() const;
    // The multi-line report written at the top of a process: the message, then
    // "Caused by:" and one line per cause.
    std::string report() const;
    // Wraps this failure as the cause of a new outer one.
    Error context(std::string outer) &&;

    bool operator==(Error const&) const = default;
};

template<typename T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result(std::expected<T, Error>&& other)
        : std::expected<T, Error>(std::move(other))
    {
    }
};

inline std::unexpected<Error> fail(std::string message)
{
    return std::unexpected(Error { std::move(message), {} });
}

inline std::unexpected<Error> fail(Error error)
{
    return std::unexpected(std::move(error));
}

// Fails with `outer` as the message and `cause` (with its own chain) below it.
inline std::unexpected<Error> fail(std::string outer, Error cause)
{
    return std::unexpected(std::move(cause).context(std::move(outer)));
}

}

// Propagates a failure to the caller; the success value is the expression's value.
#define TRY(expression) __extension__({                         \
    auto&& try_result_ = (expression);                          \
    if (!try_result_) [[unlikely]]                              \
        return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                             \
})

// Like TRY, but wraps the failure under a message of this layer's own.
#define TRY_CONTEXT(expression, outer) __extension__({                              \
    auto&& try_result_ = (expression);                                              \
    if (!try_result_) [[unlikely]]                                                  \
        return std::unexpected(std::move(try_result_).error().context(outer));      \
    std::move(try_result_).value();                                                 \
})
