#include "platform/clipboard.hpp"

#include "platform/file_io.hpp"
#include "platform/log.hpp"
#include "platform/x11/connection.hpp"

#include <X11/Xatom.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/core.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace velmox::platform::clipboard {

static constexpr std::string_view log_target = "velmox::platform::clipboard";

// Opening the display, and the start after the offer (taking the selection), are bounded, so
// an owner whose X server hangs cannot linger once its starter gave up.
static constexpr unsigned start_time_limit_seconds = 30;
// A requestor that stops fetching the pieces of a large transfer (it crashed, or its
// window is gone) is given up after this long.
static constexpr std::chrono::seconds stalled_transfer_limit { 30 };

namespace {

// A large value sent in pieces (INCR): each piece is written when the requestor has
// deleted the one before; an empty piece ends it.
struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::string_view data;
    std::size_t sent = 0;
    std::chrono::steady_clock::time_point last_progress;
};

class Owner {
public:
    Owner(Display* display, Offer offer)
        : m_display(display)
        , m_offer(std::move(offer))
    {
    }

    Result<> take_selection();
    void serve();

private:
    Atom atom(char const* name) { return XInternAtom(m_display, name, False); }
    Time server_time();
    void answer(XSelectionRequestEvent const& request);
    bool write_value(XSelectionRequestEvent const& request, Atom property);
    void continue_transfer(XPropertyEvent const& event);
    void drop_stalled_transfers();
    void stop_watching(Window requestor);

    Display* m_display;
    Offer m_offer;
    std::vector<Atom> m_target_atoms;
    Window m_window = None;
    Atom m_clipboard = None;
    Atom m_targets = None;
    Atom m_timestamp = None;
    Atom m_incr = None;
    Time m_acquired = CurrentTime;
    std::size_t m_piece_size = 0;
    bool m_lost = false;
    std::vector<Transfer> m_transfers;
};

}

// ICCCM: a selection is taken with a real server time, not CurrentTime, which is also
// what TIMESTAMP answers. A zero-length append to our own
// window yields a PropertyNotify that carries the time.
Time Owner::server_time()
{
    Atom const property = atom("VELMOX_CLIPBOARD_TIME");
    XChangeProperty(m_display, m_window, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    do {
        XWindowEvent(m_display, m_window, PropertyChangeMask, &event);
    } while (event.xproperty.atom != property);
    return event.xproperty.time;
}

Result<> Owner::take_selection()
{
    m_clipboard = atom("CLIPBOARD");
    m_targets = atom("TARGETS");
    m_timestamp = atom("TIMESTAMP");
    m_incr = atom("INCR");
    for (auto const& target : m_offer.targets)
        m_target_atoms.push_back(atom(target.name.c_str()));
    // Values up to one ordinary request go in one piece; larger ones through INCR, which
    // every requestor supports, instead of relying on BIG-REQUESTS.
    m_piece_size = static_cast<std::size_t>(XMaxRequestSize(m_display)) * 4 - 1024;

    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(m_display, m_window, PropertyChangeMask);
    m_acquired = server_time();
    XSetSelectionOwner(m_display, m_clipboard, m_window, m_acquired);
    if (XGetSelectionOwner(m_display, m_clipboard) != m_window)
        return fail("could not take the CLIPBOARD selection");
    return {};
}

bool Owner::write_value(XSelectionRequestEvent const& request, Atom property)
{
    if (request.target == m_targets) {
        std::vector<long> atoms { static_cast<long>(m_targets), static_cast<long>(m_timestamp) };
        for (Atom target : m_target_atoms)
            atoms.push_back(static_cast<long>(target));
        XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<unsigned char const*>(atoms.data()), static_cast<int>(atoms.size()));
        return true;
    }
    if (request.target == m_timestamp) {
        long const time = static_cast<long>(m_acquired);
        XChangeProperty(m_display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
            reinterpret_cast<unsigned char const*>(&time), 1);
        return true;
    }
    auto const found = std::find(m_target_atoms.begin(), m_target_atoms.end(), request.target);
    if (found == m_target_atoms.end())
        return false;
    std::string_view const data = m_offer.targets[static_cast<std::size_t>(found - m_target_atoms.begin())].data;
    if (data.size() <= m_piece_size) {
        XChangeProperty(m_display, request.requestor, property, request.target, 8, PropModeReplace,
            reinterpret_cast<unsigned char const*>(data.data()), static_cast<int>(data.size()));
        return true;
    }
    // Watch the requestor's window before announcing INCR, or its first delete may be missed.
    XSelectInput(m_display, request.requestor, PropertyChangeMask);
    long const size = static_cast<long>(std::min<std::size_t>(data.size(), 0x7fffffff));
    XChangeProperty(m_display, request.requestor, property, m_incr, 32, PropModeReplace,
        reinterpret_cast<unsigned char const*>(&size), 1);
    // A requestor asking again into the same property starts over.
    std::erase_if(m_transfers, [&](Transfer const& transfer) {
        return transfer.requestor == request.requestor && transfer.property == property;
    });
    m_transfers.push_back(Transfer { request.requestor, property, request.target, data, 0, std::chrono::steady_clock::now() });
    return true;
}

void Owner::answer(XSelectionRequestEvent const& request)
{
    // Obsolete requestors name no property; ICCCM has the target stand in for it.
    Atom const property = request.property == None ? request.target : request.property;
    // Request times are not held against the acquisition time: toolkits send the time of
    // the last event they saw, which may predate our ownership, and nobody else can answer.
    bool const written = request.selection == m_clipboard && !m_lost && write_value(request, property);

    XEvent reply {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = m_display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = written ? property : None;
    reply.xselection.time = request.time;
    XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
}

void Owner::stop_watching(Window requestor)
{
    bool const still_used = std::any_of(m_transfers.begin(), m_transfers.end(),
        [&](Transfer const& transfer) { return transfer.requestor == requestor; });
    if (!still_used)
        XSelectInput(m_display, requestor, NoEventMask);
}

void Owner::continue_transfer(XPropertyEvent const& event)
{
    if (event.state != PropertyDelete)
        return;
    auto const found = std::find_if(m_transfers.begin(), m_transfers.end(), [&](Transfer const& transfer) {
        return transfer.requestor == event.window && transfer.property == event.atom;
    });
    if (found == m_transfers.end())
        return;
    auto const piece = found->data.substr(found->sent, m_piece_size);
    XChangeProperty(m_display, found->requestor, found->property, found->type, 8, PropModeReplace,
        reinterpret_cast<unsigned char const*>(piece.data()), static_cast<int>(piece.size()));
    found->last_progress = std::chrono::steady_clock::now();
    if (!piece.empty()) {
        found->sent += piece.size();
        return;
    }
    Window const requestor = found->requestor;
    m_transfers.erase(found);
    stop_watching(requestor);
}

void Owner::drop_stalled_transfers()
{
    auto const now = std::chrono::steady_clock::now();
    for (auto it = m_transfers.begin(); it != m_transfers.end();) {
        if (now - it->last_progress < stalled_transfer_limit) {
            ++it;
            continue;
        }
        log::warn(log_target, "clipboard transfer to window {:#x} stalled; giving it up", it->requestor);
        Window const requestor = it->requestor;
        it = m_transfers.erase(it);
        stop_watching(requestor);
    }
}

void Owner::serve()
{
    // Once another client owns the selection the content is gone for good; transfers
    // already under way are finished first, so no paste is cut off halfway.
    while (!m_lost || !m_transfers.empty()) {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            switch (event.type) {
            case SelectionRequest:
                answer(event.xselectionrequest);
                break;
            case SelectionClear:
                if (event.xselectionclear.selection == m_clipboard)
                    m_lost = true;
                break;
            case PropertyNotify:
                if (event.xproperty.window != m_window)
                    continue_transfer(event.xproperty);
                break;
            default:
                break;
            }
        }
        drop_stalled_transfers();
        if (m_lost && m_transfers.empty())
            break;
        // Flushing may read events off the socket into Xlib's queue, where a poll would
        // not see them: one that arrived meanwhile (a SelectionClear, say) would wait
        // unanswered. XPending flushes and reports what is queued, and only an empty
        // queue lets us sleep.
        if (XPending(m_display) > 0)
            continue;
        pollfd polled { ConnectionNumber(m_display), POLLIN, 0 };
        int const timeout = m_transfers.empty() ? -1 : 1000;
        ::poll(&polled, 1, timeout);
        // Our connections outlive their server, so a gone server is seen here: with nobody
        // left to serve, the owner ends instead of polling a closed socket for ever.
        if (polled.revents & (POLLHUP | POLLERR | POLLNVAL))
            return;
    }
}

static void send_answer(int channel, std::string_view answer)
{
    while (!answer.empty()) {
        auto const sent = ::send(channel, answer.data(), answer.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return;
        answer.remove_prefix(static_cast<std::size_t>(sent));
    }
}

static Result<std::string> read_all(int fd)
{
    std::string bytes;
    std::array<char, 65536> buffer;
    while (true) {
        auto const got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            bytes.append(buffer.data(), static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0)
            return bytes;
        if (errno != EINTR)
            return fail(system_error("could not read the offer", errno));
    }
}

static Result<Offer> read_offer()
{
    auto const bytes = TRY(read_all(STDIN_FILENO));
    return decode_offer(bytes);
}

// Everything between the offer and the answer to the starter. A requestor may vanish at
// any moment, making our next request on its window fail; the connection records such
// errors instead of letting them end the owner, and nothing needs to look at them.
static Result<std::unique_ptr<Owner>> start(x11::Connection& connection, Offer offer)
{
    auto owner = std::make_unique<Owner>(connection.display(), std::move(offer));
    TRY(owner->take_selection());
    return owner;
}

int run_owner()
{
    // Detach: the starter reaps this process at once, and the owner lives on as a child
    // of init in its own session. Forking is safe here: the process was just executed
    // and has started no thread.
    pid_t const child = ::fork();
    if (child < 0) {
        send_answer(STDIN_FILENO, "N" + system_error("could not detach the clipboard owner", errno).full());
        return 1;
    }
    if (child > 0)
        ::_exit(0);
    ::setsid();
    // A long-lived process must not keep its starter's directory busy (it could be on a
    // disk the user wants to unmount).
    (void)!::chdir("/");

    // A starter may start the owner long before the content exists (while it uploads the
    // file whose link it will copy). The display is opened first, so that only the selection
    // is left to take once the content comes; a display that cannot be opened is the answer
    // to the offer, as any later failure is. Waiting for the offer ends when the starter
    // closes the channel or goes away, so only the rest needs a time limit.
    ::alarm(start_time_limit_seconds);
    auto connection = x11::Connection::open();
    ::alarm(0);
    auto offer = read_offer();
    if (!offer) {
        send_answer(STDIN_FILENO, "N" + offer.error().full());
        return 1;
    }
    if (!connection) {
        send_answer(STDIN_FILENO, "N" + connection.error().full());
        return 1;
    }
    ::alarm(start_time_limit_seconds);
    auto owner = start(*connection, std::move(*offer));
    if (!owner) {
        send_answer(STDIN_FILENO, "N" + owner.error().full());
        return 1;
    }
    // Hand back the answer only now, and check that it arrived: a starter that gave up
    // waiting has reported a failure, and the content must not appear after all.
    XSync(connection->display(), False);
    if (::send(STDIN_FILENO, "Y", 1, MSG_NOSIGNAL) != 1)
        return 1;
    ::alarm(0);
    int const null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    (*owner)->serve();
    return 0;
}

}
