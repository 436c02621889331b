/*
 * Checks the update state, which is kept as one line of JSON, and the update requests, which go
 * out as D-Bus signals. State tests write text through the serializer or by hand and read it back;
 * a snapshot that cannot be used gives the fallback state for the Updater value passed in.
 * Updater::Present is passed explicitly because the test program has no embedded updater, and with
 * Updater::Absent the file is ignored. Rejected snapshots are recognised by the warning they add
 * to the process log. The request test needs a session bus and listens on a second connection.
 */
#include "core/update/update.hpp"

#include "platform/log.hpp"
#include "support/process_log.hpp"
#include "support/support.hpp"

#include <chrono>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <set>

namespace velmox_core::update {
namespace {

namespace fs = std::filesystem;
using velmox::test::TempDir;

// Returns the log of the whole process so far, so a caller has to note its length first to tell
// new lines from old ones.
std::string logged()
{
    return velmox::test::process_log();
}

// Built from the running build instead of being written out, because a snapshot is accepted only
// when its "current" equals that build. The values are inserted without escaping, so they must not
// contain quotes or backslashes.
std::string running_build_json()
{
    auto const build = current_application_build();
    return R"({"version":")" + build.version + R"(","build":")" + build.build + R"("})";
}

TEST(ApplicationBuild, ComesFromTheBuildSystem)
{
    // The version is pinned here, so raising it in the build system means changing this line too.
    EXPECT_EQ(current_application_build(), (ApplicationBuild { "0.1.10", "dev" }));
}

// A framework path comes back only when the executable lies in MacOS directly below Contents.
// /opt/MacOS/velmox lacks Contents and /Contents/velmox lacks MacOS, so both give none. A relative
// executable path gives a relative framework path.
TEST(ApplicationBuild, FrameworkPathOnlyInsideABundle)
{
    struct Case {
        fs::path executable;
        std::optional<fs::path> framework;
    };
    Case const cases[] = {
        { "/Applications/Velmox.app/Contents/MacOS/velmox", fs::path("/Applications/Velmox.app/Contents/Frameworks/Sparkle.framework") },
        { "build/Velmox.app/Contents/MacOS/velmox", fs::path("build/Velmox.app/Contents/Frameworks/Sparkle.framework") },
        { "/usr/bin/velmox", std::nullopt },
        { "/opt/MacOS/velmox", std::nullopt },
        { "/Contents/velmox", std::nullopt },
        { "velmox", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(embedded_framework_path(c.executable), c.framework) << c.executable;
    // The test program does not run from a bundle, which is why read_update_state() without
    // arguments behaves as with Updater::Absent further down.
    EXPECT_FALSE(embedded_updater_available());
}

TEST(UpdateState, FreshStateIsOneCompactLine)
{
    auto const written = serialize_update_state(fallback_state(Updater::Present));
    ASSERT_TRUE(written);
    // Comparing the whole text pins the order of the fields, and that unset values are written as
    // null instead of being left out.
    EXPECT_EQ(*written, R"({"current":)" + running_build_json() + R"(,"available":null,"phase":"idle","automaticallyDownloads":false,"error":null})");
}

TEST(UpdateState, RoundTripsThroughTheFile)
{
    TempDir dir;
    auto const file = dir / "update-state.json";
    UpdateState state = fallback_state(Updater::Present);
    state.available = ApplicationBuild { "0.2.0", "42" };
    state.phase = UpdatePhase::Ready;
    state.automatically_downloads = true;
    // Mixes characters that JSON has to escape, namely quotes, newline and tab, with a slash and a
    // check mark, which may stay as they are.
    state.error = "download failed: \"timeout\"\n\tretry / later ✓";
    auto const written = serialize_update_state(state);
    ASSERT_TRUE(written);
    // A round trip alone would also pass if the slash or the check mark were written as escapes,
    // so the spelling in the file is checked separately.
    EXPECT_NE(written->find(R"("error":"download failed: \"timeout\"\n\tretry / later ✓")"), std::string::npos) << *written;
    velmox::test::write_file(file, *written);
    EXPECT_EQ(read_update_state(file, Updater::Present), state);

    // Each phase is written under its name and read back, so a spelling that differs between
    // writer and reader fails here. The list is kept by hand: a new phase is covered only once it
    // is added.
    for (auto phase : { UpdatePhase::Unavailable, UpdatePhase::Idle, UpdatePhase::Checking, UpdatePhase::Current,
             UpdatePhase::Available, UpdatePhase::Downloading, UpdatePhase::Ready, UpdatePhase::Error }) {
        state.phase = phase;
        velmox::test::write_file(file, serialize_update_state(state).value());
        EXPECT_EQ(read_update_state(file, Updater::Present).phase, phase) << phase_name(phase);
    }
}

TEST(UpdateState, WrittenIntoThePrivateSupportDirectory)
{
    // Has to stay alive for the whole test, because the expected path is taken from its support
    // directory.
    velmox::test::TempHome const home;
    auto const file = home.support_directory() / "update-state.json";
    EXPECT_EQ(update_state_path(), file);
    auto state = fallback_state(Updater::Present);
    state.phase = UpdatePhase::Checking;
    auto const written = write_update_state(state);
    ASSERT_TRUE(written) << written.error().full();
    EXPECT_EQ(velmox::test::read_file(file), serialize_update_state(state).value());
    // The directory must have mode 0700 and the file 0600, so group and others get no access bits
    // on either.
    EXPECT_EQ(fs::status(home.support_directory()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_update_state(file, Updater::Present), state);
    // This installation has no updater, so the file says nothing to it.
    EXPECT_EQ(read_update_state(), fallback_state(Updater::Absent));
}

TEST(UpdateState, WithoutHomeTheCurrentDirectoryStandsIn)
{
    TempDir dir;
    // The working directory and HOME belong to the whole process, so both are remembered here and
    // put back at the end for the tests that follow.
    auto const previous_directory = fs::current_path();
    fs::current_path(dir.path());
    char const* previous_home = std::getenv("HOME");
    // Changing the environment can invalidate the pointer that getenv returned, so the value is
    // copied before unsetenv.
    std::optional<std::string> const saved_home = previous_home ? std::optional<std::string>(previous_home) : std::nullopt;
    unsetenv("HOME");

    EXPECT_EQ(update_state_path(), dir / "update-state.json");
    auto const written = write_update_state(fallback_state(Updater::Present));
    // EXPECT is used rather than ASSERT because an early return would skip the restoring below.
    EXPECT_TRUE(written) << written.error().full();
    EXPECT_TRUE(fs::exists(dir / "update-state.json"));

    // If HOME was unset before the test, leaving it unset is already the right state.
    if (saved_home)
        setenv("HOME", saved_home->c_str(), 1);
    fs::current_path(previous_directory);
}

TEST(UpdateState, WriteFailuresNameTheStep)
{
    TempDir dir;
    // An ordinary file in the middle of the path makes it impossible to create "sub" below it.
    velmox::test::write_file(dir / "file", "");
    auto const state = fallback_state(Updater::Present);
    auto const blocked = write_update_state(state, dir / "file" / "sub" / "update-state.json");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, "could not create " + (dir / "file" / "sub").string());
    // There is no directory above the root that could hold the file, and the message shows that
    // the path itself is refused.
    auto const no_parent = write_update_state(state, "/");
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().message, "preferences path has no parent: /");
}

TEST(UpdateState, TextThatIsNotUtf8IsNotWritten)
{
    UpdateState state = fallback_state(Updater::Present);
    // File names on Linux can hold almost any bytes, so an error text that quotes one need not be
    // UTF-8. The byte 0xFF occurs in no valid sequence, and the serializer refuses the whole state
    // instead of replacing it.
    state.error = "could not open /tmp/\xFF";
    auto const written = serialize_update_state(state);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().full(), "could not serialize update state: text is not valid UTF-8");
}

TEST(UpdateState, WithoutAnUpdaterTheFileIsNotRead)
{
    TempDir dir;
    auto const file = dir / "update-state.json";
    auto state = fallback_state(Updater::Present);
    // The file is valid and holds a phase that differs from the fallback, so reading it by mistake
    // would be visible in the result.
    state.phase = UpdatePhase::Available;
    velmox::test::write_file(file, serialize_update_state(state).value());

    auto const read = read_update_state(file, Updater::Absent);
    EXPECT_EQ(read.phase, UpdatePhase::Unavailable);
    EXPECT_EQ(read.current, current_application_build());
    // A missing file, and below it a directory in the file's place, give the fallback state rather
    // than an error.
    EXPECT_EQ(read_update_state(dir / "missing.json", Updater::Present), fallback_state(Updater::Present));
    EXPECT_EQ(read_update_state(dir.path(), Updater::Present), fallback_state(Updater::Present));
}

TEST(UpdateState, SnapshotsThatAreRefusedOrAccepted)
{
    auto const current = running_build_json();
    // Only the build differs while the version stays the same, so equal versions are not enough
    // for a snapshot to be accepted.
    auto const other_build = R"({"version":")" + current_application_build().version + R"(","build":"other"})";
    struct Case {
        std::string text;
        std::optional<UpdatePhase> accepted; // none: the fallback
        std::string_view warning;            // empty: no warning
    };
    // "available" and "error" may be missing, unknown fields are skipped along with their nested
    // values, and white space around the object is allowed. "current", "phase" and
    // "automaticallyDownloads" are required, and a field that occurs twice is refused even if each
    // value is valid.
    Case const cases[] = {
        { R"({"current":)" + current + R"(,"phase":"checking","automaticallyDownloads":true})", UpdatePhase::Checking, "" },
        { R"({"current":)" + current + R"(,"phase":"current","automaticallyDownloads":false,"extra":[1,{"x":2}]})", UpdatePhase::Current, "" },
        { " \n{\"current\":" + current + ",\"available\":null,\"phase\":\"error\",\"automaticallyDownloads\":false,\"error\":null}\n ", UpdatePhase::Error, "" },
        // Written by another build before an update: silently ignored.
        { R"({"current":)" + other_build + R"(,"phase":"ready","automaticallyDownloads":false})", std::nullopt, "" },
        { R"({"current":)" + current + R"(,"automaticallyDownloads":false})", std::nullopt, "missing field `phase`" },
        { R"({"current":)" + current + R"(,"phase":"idle"})", std::nullopt, "missing field `automaticallyDownloads`" },
        { R"({"phase":"idle","automaticallyDownloads":false})", std::nullopt, "missing field `current`" },
        { R"({"current":{"version":"0.1.0"},"phase":"idle","automaticallyDownloads":false})", std::nullopt, "missing field `build`" },
        // A version past the short-string buffer owns memory, which must be freed when `build` fails.
        { R"({"current":{"version":"0.1.0-a-long-prerelease-tag"},"phase":"idle","automaticallyDownloads":false})", std::nullopt, "missing field `build`" },
        { R"({"current":)" + current + R"(,"phase":"paused","automaticallyDownloads":false})", std::nullopt, "unknown variant `paused`" },
        { R"({"current":)" + current + R"(,"phase":"idle","automaticallyDownloads":"yes"})", std::nullopt, "invalid type: string \"yes\", expected a boolean" },
        { R"({"current":)" + current + R"(,"phase":"idle","phase":"ready","automaticallyDownloads":false})", std::nullopt, "duplicate field `phase`" },
        { R"({"current":)" + current + R"(,"phase":"idle","automaticallyDownloads":false} x)", std::nullopt, "trailing characters" },
        { R"([1,2])", std::nullopt, "invalid type: sequence, expected struct UpdateState" },
        { "", std::nullopt, "EOF while parsing a value" },
    };
    TempDir dir;
    auto const file = dir / "update-state.json";
    for (auto const& c : cases) {
        velmox::test::write_file(file, c.text);
        auto const before = logged();
        auto const read = read_update_state(file, Updater::Present);
        // The log keeps growing across rows, so cutting off its earlier length leaves just what
        // this read has added.
        auto const warnings = logged().substr(before.size());
        if (c.accepted)
            EXPECT_EQ(read.phase, *c.accepted) << c.text;
        else
            EXPECT_EQ(read, fallback_state(Updater::Present)) << c.text;
        if (c.warning.empty()) {
            // Silence is required as well: accepted snapshots and the one from another build must
            // add nothing to the log.
            EXPECT_EQ(warnings, "") << c.text;
            continue;
        }
        // Searching for the text instead of comparing whole lines leaves room for whatever the log
        // puts around the message.
        EXPECT_NE(warnings.find("could not read the local update status snapshot: " + std::string(c.warning)), std::string::npos)
            << c.text << "\nlogged: " << warnings;
    }
}

// Receives the session bus's signals on a connection of its own, as the agent would.
class Listener {
public:
    Listener()
    {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        EXPECT_TRUE(address) << (error ? error->message : "");
        // A connection opened by address is private, unlike the shared one from g_bus_get_sync, so
        // signals really have to pass through the bus. The second flag makes GDBus register with
        // the bus by sending Hello, without which the bus would not serve this connection.
        m_connection = g_dbus_connection_new_for_address_sync(address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        EXPECT_TRUE(m_connection) << (error ? error->message : "");
        if (error)
            g_error_free(error);
        if (!m_connection)
            return;
        // Sender, interface and member are left open, so the object path alone selects the
        // signals. The callback gets a bare pointer to this object, which therefore must stay at
        // its address until the subscription is removed.
        m_subscription = g_dbus_connection_signal_subscribe(m_connection, nullptr, nullptr, nullptr, "/app/velmox/Notification",
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Listener::received, this, nullptr);
        // The bus handles a connection's messages in order: once this call is answered,
        // the subscription is in place.
        GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
    }

    ~Listener()
    {
        if (!m_connection)
            return;
        // The subscription id means something only to this connection, so it is given back before
        // the reference is dropped.
        g_dbus_connection_signal_unsubscribe(m_connection, m_subscription);
        g_object_unref(m_connection);
    }

    // Waits until `count` signals have arrived; the limit only keeps a broken run from hanging.
    std::multiset<std::pair<std::string, std::string>> wait_for(std::size_t count)
    {
        // The steady clock is not affected by changes to the system time, so the limit stays ten
        // seconds.
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_signals.size() < count && std::chrono::steady_clock::now() < limit) {
            // Signals are delivered only while the main context is iterated. FALSE returns at once
            // when nothing is ready, so the time limit is checked again after a short sleep; a
            // blocking call could wait past it.
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(1000);
        }
        // After a timeout the signals that did arrive are returned, so the failed comparison shows
        // which ones are absent.
        return m_signals;
    }

private:
    // Runs inside g_main_context_iteration, on the thread that is in wait_for, so the set needs no
    // lock.
    static void received(GDBusConnection*, gchar const*, gchar const*, gchar const* interface, gchar const* member, GVariant*, gpointer self)
    {
        static_cast<Listener*>(self)->m_signals.emplace(interface, member);
    }

    GDBusConnection* m_connection = nullptr;
    guint m_subscription = 0;
    // A multiset ignores the order of arrival but keeps the count, so a signal delivered twice
    // does not go unnoticed.
    std::multiset<std::pair<std::string, std::string>> m_signals;
};

TEST(UpdateRequest, EachRequestReachesAListener)
{
    struct Case {
        UpdateRequest request;
        std::string_view name;
        std::string interface;
        std::string member;
    };
    // The part after the last dot of a name becomes the signal's member and the rest its
    // interface. D-Bus does not allow hyphens in interface names, so
    // "app.velmox.update.automatic-download.enable" is sent as interface
    // "app.velmox.update.automatic_download" with member "enable".
    Case const cases[] = {
        { UpdateRequest::UseStableChannel, "app.velmox.update.channel.stable", "app.velmox.update.channel", "stable" },
        { UpdateRequest::UseBetaChannel, "app.velmox.update.channel.beta", "app.velmox.update.channel", "beta" },
        { UpdateRequest::Check, "app.velmox.update.check", "app.velmox.update", "check" },
        { UpdateRequest::Download, "app.velmox.update.download", "app.velmox.update", "download" },
        { UpdateRequest::Install, "app.velmox.update.install", "app.velmox.update", "install" },
        { UpdateRequest::EnableAutomaticDownloads, "app.velmox.update.automatic-download.enable", "app.velmox.update.automatic_download", "enable" },
        { UpdateRequest::DisableAutomaticDownloads, "app.velmox.update.automatic-download.disable", "app.velmox.update.automatic_download", "disable" },
    };
    // Has to exist before the first request is posted, because the bus does not keep signals for
    // listeners that subscribe later.
    Listener listener;
    std::multiset<std::pair<std::string, std::string>> expected;
    for (auto const& c : cases) {
        EXPECT_EQ(notification_name(c.request), c.name);
        auto const posted = post_update_request(c.request);
        EXPECT_TRUE(posted) << c.name << ": " << (posted ? "" : posted.error().full());
        expected.emplace(c.interface, c.member);
    }
    EXPECT_EQ(listener.wait_for(expected.size()), expected);
}

}
}
