#pragma once

#include "platform/error.hpp"
#include "platform/file_io.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The X11 CLIPBOARD selection. X keeps no clipboard content itself: a client owns the
// selection and answers every paste. So that a copy outlives the short command that made
// it, the content is handed to a detached owner process (this executable re-run with
// `owner_argument`), which serves it until another client takes the selection.
namespace velmox::platform::clipboard {

// One form of the content: the target (an atom name such as "image/png" or
// "UTF8_STRING") and the exact bytes a paste of that target receives.
struct Target {
    std::string name;
    std::string data;

    bool operator==(Target const&) const = default;
};

// Everything one copy puts on the clipboard. The owner answers TARGETS and TIMESTAMP
// itself; they are not listed here.
struct Offer {
    std::vector<Target> targets;

    bool operator==(Offer const&) const = default;
};

// The internal first argument that makes the executable an owner process. It is no
// command of the user's: the command line never shows it.
inline constexpr std::string_view owner_argument = "__clipboard-owner";

// The program started as the owner: it is run as `executable arguments...` and must call
// run_owner() at once.
struct OwnerCommand {
    std::filesystem::path executable;
    std::vector<std::string> arguments;

    // The running executable itself with `owner_argument`.
    static OwnerCommand this_executable();
};

// Replaces the clipboard with the offer: starts the owner, hands it the offer and waits
// until it owns the selection (a few milliseconds; at most 10 s when the X server does
// not answer). Fails when the owner cannot be started, cannot open the display or cannot
// take the selection, with the owner's reason; the clipboard is then left empty rather
// than with its previous content. Any thread.
Result<> publish(Offer const& offer, OwnerCommand const& owner = OwnerCommand::this_executable());

// An owner started before its content exists, so that its start-up overlaps the caller's
// work (the upload of a file whose link it will keep): `publish` then hands it the offer
// and waits only for the selection. Dropped without an offer, the owner ends and the
// clipboard stays as it was. One thread at a time.
class StartedOwner {
public:
    // Fails when the owner cannot be started.
    static Result<StartedOwner> start(OwnerCommand const& owner = OwnerCommand::this_executable());
    StartedOwner(StartedOwner&& other) noexcept;
    StartedOwner& operator=(StartedOwner&&) = delete;
    ~StartedOwner();

    // As `publish` above; an owner takes one offer only.
    Result<> publish(Offer const& offer);

private:
    StartedOwner(UniqueFd channel, pid_t pid);
    Result<> hand_over(Offer const& offer);
    void reap();

    UniqueFd m_channel;
    pid_t m_pid = -1;
};

// Empties the clipboard: nobody owns the selection afterwards, and its previous owner
// ends. Best effort: without a display there is nothing to empty. Any thread.
void clear();

// The owner process's whole life, for the executable's entry when it sees
// `owner_argument`: detaches from its starter, reads the offer from standard input,
// takes the selection, answers the starter, serves pastes and returns the exit status
// once another client has taken the selection. Must be called before any thread starts.
int run_owner();

// The offer as the starter sends it to the owner, and back. Exposed for tests.
std::string encode_offer(Offer const& offer);
Result<Offer> decode_offer(std::string_view bytes);

}
