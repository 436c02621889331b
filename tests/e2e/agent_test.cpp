// The resident agent as a user meets it: started on a private X server and a private
// session bus where the test plays the panel (a StatusNotifierWatcher) and drives the
// status menu over com.canonical.dbusmenu, presses hot keys with xdotool, and reads the log.

#include "core/config/preferences.hpp"
#include "core/library/library.hpp"
#include "support/support.hpp"

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fmt/core.h>
#include <functional>
#include <gio/gio.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The test process's own environment, which start_agent copies and adjusts for the agent.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmox::test::TempDir;

// Tests the condition at least once, then every 20 ms. The condition may do work of its own, such
// as pumping the bus or pressing a key, and since the deadline is only looked at between calls, a
// slow one can run past the limit.
bool eventually(std::function<bool()> const& done, std::chrono::milliseconds limit = 30s)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A session bus of the test's own, so that parallel tests never share a panel, and the
// test's connection to it.
class SessionBus {
public:
    SessionBus()
    {
        GError* error = nullptr;
        // Opens a connection to this bus's address instead of using GLib's shared session
        // connection, which is tied to the process's own bus. The message-bus flag makes it say
        // hello and receive a unique name, without which it could not own a name or be called.
        m_connection = g_dbus_connection_new_for_address_sync(m_bus.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_TRUE(m_connection) << (error ? error->message : "");
        g_clear_error(&error);
    }
    ~SessionBus()
    {
        if (m_connection)
            g_object_unref(m_connection);
    }
    std::string const& address() const { return m_bus.address(); }
    GDBusConnection* connection() const { return m_connection; }

    // Dispatches what arrived for this test's connection.
    void pump()
    {
        // Does not block: it runs what is ready and returns. The watcher's handlers run on this
        // default context, so a registration goes unnoticed until a test pumps.
        while (g_main_context_iteration(nullptr, FALSE)) { }
    }

private:
    // Declared before the connection so that the bus is up when the constructor connects; the
    // destructor drops the connection before the bus goes away.
    velmox::test::PrivateSessionBus m_bus;
    GDBusConnection* m_connection = nullptr;
};

// The panel's side of the status item protocol: it records who registered an item.
class StatusNotifierWatcher {
public:
    explicit StatusNotifierWatcher(SessionBus& bus)
        : m_bus(bus)
    {
        static constexpr char const* introspection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";
        m_info = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static GDBusInterfaceVTable const vtable { &StatusNotifierWatcher::call, &StatusNotifierWatcher::property, nullptr, {} };
        // The object is exported before the name is requested, so whoever sees the name appear
        // finds the object behind it. The handlers receive this watcher as a bare pointer, so it
        // must stay in place until the destructor unregisters it.
        m_registration = g_dbus_connection_register_object(bus.connection(), "/StatusNotifierWatcher", m_info->interfaces[0], &vtable, this, nullptr, nullptr);
        auto* reply = g_dbus_connection_call_sync(bus.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        EXPECT_TRUE(reply);
        if (reply)
            g_variant_unref(reply);
    }
    ~StatusNotifierWatcher()
    {
        g_dbus_connection_unregister_object(m_bus.connection(), m_registration);
        g_dbus_node_info_unref(m_info);
    }

    // The bus name and object path of the item registered last.
    std::optional<std::pair<std::string, std::string>> item;

private:
    static void call(GDBusConnection*, char const* sender, char const*, char const*, char const* method, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto& watcher = *static_cast<StatusNotifierWatcher*>(data);
        if (std::string_view(method) == "RegisterStatusNotifierItem") {
            char const* service = nullptr;
            // "&s" borrows the string from the parameters, hence the copy made below before
            // anything is stored.
            g_variant_get(parameters, "(&s)", &service);
            // An item gives either its object path or its bus name.
            std::string const text(service);
            // A path such as "/Item" sent by ":1.5" is stored as (":1.5", "/Item"). A bus name is
            // stored with the conventional path "/StatusNotifierItem". A later registration
            // replaces an earlier one.
            watcher.item = text.starts_with("/") ? std::pair { std::string(sender), text } : std::pair { text, std::string("/StatusNotifierItem") };
        }
        // Both declared methods return nothing, so one empty reply serves them and the caller is
        // not left waiting.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* property(GDBusConnection*, char const*, char const*, char const*, char const* name, GError**, gpointer)
    {
        std::string_view const property(name);
        // Claims that a panel is present, since an application may show no status item when no
        // host is registered.
        if (property == "IsStatusNotifierHostRegistered")
            return g_variant_new_boolean(TRUE);
        if (property == "ProtocolVersion")
            return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    SessionBus& m_bus;
    GDBusNodeInfo* m_info = nullptr;
    guint m_registration = 0;
};

// Tests pick a row by its label, while the menu protocol addresses it by id, so both are kept.
struct MenuRow {
    std::int32_t id = 0;
    std::string label; // "-" for a separator
};

class AgentTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the watcher uses the bus and so
    // must come after it and go before it.
    velmox::test::XServer server = velmox::test::XServer::start({ .width = 800, .height = 600 });
    velmox::test::TempHome home;
    TempDir folder;
    SessionBus bus;
    StatusNotifierWatcher watcher { bus };
    // Positive only while an agent is running. TearDown depends on that, because kill with -1
    // would signal every process the user may signal.
    pid_t agent = -1;

    void SetUp() override
    {
        // Notifications and alerts are recorded, never shown.
        for (auto const* tool : { "notify-send", "zenity" }) {
            velmox::test::write_file(folder / "bin" / tool,
                fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{}'\n", (folder / (std::string(tool) + ".log")).string()));
            fs::permissions(folder / "bin" / tool, fs::perms::owner_all);
        }
    }

    void TearDown() override
    {
        // Reached with a live agent when an assertion ended the test before stop_agent. SIGKILL
        // cannot be ignored, so the wait that follows is short and leaves no zombie.
        if (agent > 0) {
            ::kill(agent, SIGKILL);
            ::waitpid(agent, nullptr, 0);
        }
    }

    std::map<std::string, std::optional<std::string>> environment()
    {
        char const* path = std::getenv("PATH");
        // A value of nullopt means the variable must be absent, not empty: start_agent filters out
        // the inherited one and adds nothing in its place. NO_AT_BRIDGE keeps GTK's accessibility
        // bridge off the private bus.
        return { { "DISPLAY", server.display() }, { "DBUS_SESSION_BUS_ADDRESS", bus.address() }, { "NO_AT_BRIDGE", "1" },
            { "VELMOX_LOG", "info,velmox::agent=debug" }, { "PI_SESSION_ID", std::nullopt }, { "PI_CODING_AGENT_SESSION_DIR", std::nullopt },
            { "PATH", (folder / "bin").string() + ":" + (path ? path : "/usr/bin:/bin") } };
    }

    // Runs the executable to its end in the same environment as the agent, so both share the
    // display and the bus.
    velmox::test::ProcessResult run(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), velmox::test::velmox_executable().string());
        return velmox::test::run_process(arguments, { .environment = environment(), .stderr_to_file = true, .timeout_seconds = 30 });
    }

    // Starts `velmox agent` in the background, standard error not a terminal so it logs
    // to its file, and waits for its ready line.
    void start_agent()
    {
        std::vector<std::string> entries;
        auto const overrides = environment();
        // Leaves out each inherited variable that has an override. If both stayed, the name would
        // appear twice and which value the agent sees would depend on how it looks it up.
        for (char** entry = environ; *entry; ++entry) {
            std::string const text(*entry);
            if (!overrides.contains(text.substr(0, text.find('='))))
                entries.push_back(text);
        }
        for (auto const& [name, value] : overrides) {
            if (value)
                entries.push_back(name + "=" + *value);
        }
        // Points into the strings of `entries`, which must therefore not change from here until
        // the spawn. The closing null pointer marks the end of the array.
        std::vector<char*> envp;
        for (auto& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        auto const program = velmox::test::velmox_executable().string();
        char const* argv[] = { program.c_str(), "agent", nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns the error number itself, so 0 is success. A failed ASSERT here only
        // leaves start_agent; the calling test goes on.
        ASSERT_EQ(posix_spawn(&agent, program.c_str(), &actions, nullptr, const_cast<char**>(argv), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_TRUE(eventually([&] { return logged().contains("Velmox agent ready: "); })) << logged();
    }

    // The agent's exit status after `signal`, or after it ended by itself.
    int stop_agent(int signal = SIGTERM)
    {
        // Signal 0 means only wait, for an agent that was told to quit through its menu.
        if (signal)
            ::kill(agent, signal);
        int status = 0;
        // Polls with WNOHANG because a plain waitpid would block the test for as long as the agent
        // runs.
        eventually([&] { return ::waitpid(agent, &status, WNOHANG) == agent; });
        // Once reaped, the process id may be given to another process, so TearDown must not signal
        // it.
        agent = -1;
        // Death by a signal is reported as a shell does, SIGKILL as 137, so it cannot be mistaken
        // for a clean exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Reads the whole file afresh on each call. It is empty before the agent has created its log,
    // which lets callers start polling at once.
    std::string logged() const
    {
        auto const file = home.path() / "Library" / "Logs" / "Velmox" / "velmox.log";
        return fs::exists(file) ? velmox::test::read_file(file) : std::string();
    }

    // The process ids of the "started Velmox {action} child process group {pid}" lines.
    std::vector<pid_t> started(std::string_view action) const
    {
        // Filled in log order, so front() is the child started first. Children that have since
        // ended are still counted.
        std::vector<pid_t> pids;
        std::regex const line(fmt::format("started Velmox {} child process group ([0-9]+)", action));
        // Kept in a variable because the regex iterators point into it; a temporary would be gone
        // after the first statement.
        auto const text = logged();
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
            pids.push_back(std::stoi((*it)[1]));
        return pids;
    }

    std::string recorded(std::string_view tool) const
    {
        auto const file = folder / (std::string(tool) + ".log");
        return fs::exists(file) ? velmox::test::read_file(file) : std::string();
    }

    // Needs a registered item, since its bus name is the destination; menu_path waits for one. The
    // call takes over the floating parameters, and the caller must unref the reply, which is null
    // after a failure has been recorded.
    GVariant* call_item(std::string const& path, char const* interface, char const* method, GVariant* parameters)
    {
        GError* error = nullptr;
        auto* reply = g_dbus_connection_call_sync(bus.connection(), watcher.item->first.c_str(), path.c_str(), interface, method,
            parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        EXPECT_TRUE(reply) << method << ": " << (error ? error->message : "");
        g_clear_error(&error);
        return reply;
    }

    // The object path of the item's menu, once the item has registered with the panel.
    std::string menu_path()
    {
        // The pump belongs inside the condition: the registration arrives as a method call that is
        // handled only while the test runs the main context.
        EXPECT_TRUE(eventually([&] { bus.pump(); return watcher.item.has_value(); }));
        if (!watcher.item)
            return {};
        auto* reply = call_item(watcher.item->second, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
        if (!reply)
            return {};
        GVariant* value = nullptr;
        // Properties.Get wraps its answer in a variant. Unpacking it gives a new reference,
        // released apart from the reply once the path is copied.
        g_variant_get(reply, "(v)", &value);
        std::string path = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
        return path;
    }

    std::vector<MenuRow> menu_rows(std::string const& path)
    {
        std::vector<MenuRow> rows;
        // Asks for the root item 0, with depth -1 for the whole tree and an empty name list for
        // all properties.
        auto* reply = call_item(path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (!reply)
            return rows;
        // Child 0 of the reply is the layout's revision and child 1 the root item, whose own third
        // member holds the rows.
        GVariant* layout = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            // Rows travel as an array of variants, so each one has to be unboxed before its fields
            // can be read.
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            MenuRow row;
            GVariant* properties = nullptr;
            // The null pointer skips the row's own children; only the top level of the menu is
            // listed.
            g_variant_get(child, "(i@a{sv}@av)", &row.id, &properties, nullptr);
            // Borrowed from `properties`; the label is copied into the row before that is
            // released.
            char const* text = nullptr;
            if (g_variant_lookup(properties, "type", "&s", &text) && std::string_view(text) == "separator")
                row.label = "-";
            else if (g_variant_lookup(properties, "label", "&s", &text))
                row.label = text;
            // Menus leave out properties that have their default value. The lookup does not touch
            // the variable when the key is missing, so such a row counts as visible.
            bool visible = true;
            g_variant_lookup(properties, "visible", "b", &visible);
            if (visible)
                rows.push_back(row);
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(reply);
        return rows;
    }

    void click(std::string const& path, std::vector<MenuRow> const& rows, std::string_view label)
    {
        // Takes the first row whose label matches exactly; among separators, which share "-", that
        // is the topmost.
        auto const row = std::find_if(rows.begin(), rows.end(), [&](MenuRow const& r) { return r.label == label; });
        ASSERT_NE(row, rows.end()) << label;
        // The protocol requires event data and a timestamp with each event; a plain click needs
        // neither, so both are zero.
        auto* reply = call_item(path, "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", row->id, "clicked", g_variant_new_int32(0), 0u));
        if (reply)
            g_variant_unref(reply);
    }

    // Keys go to the private server named here, not to the display of whoever runs the tests.
    void xdotool(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "xdotool");
        auto result = velmox::test::run_process(arguments, { .environment = { { "DISPLAY", server.display() } }, .timeout_seconds = 30 });
        ASSERT_EQ(result.status, 0) << result.err;
    }
};

// What /proc tells of a running process.
std::string proc_text(pid_t pid, std::string_view name)
{
    auto const file = fs::path("/proc") / std::to_string(pid) / name;
    return fs::exists(file) ? velmox::test::read_file(file) : std::string();
}

TEST_F(AgentTest, OneAgentPerUserAndAStaleLockDoesNotCount)
{
    // Left behind by an agent that crashed: a file without a lock.
    velmox::test::write_file(home.support_directory() / "agent.lock", "");
    start_agent();
    EXPECT_TRUE(logged().contains("Velmox agent ready: capture \u2303\u21E74, record \u2303\u21E75, gallery \u2303\u21E76")) << logged();

    // Runs while the first agent holds the lock. Its message shows up in logged() because both
    // processes write to the same log.
    auto const second = run({ "agent" });
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(logged().contains("the Velmox menu-bar agent is already running")) << logged();
    // Signal 0 delivers nothing and only checks that the process exists. The exit status below
    // then shows that the first agent was still able to shut down in an orderly way.
    EXPECT_EQ(::kill(agent, 0), 0);
    EXPECT_EQ(stop_agent(), 0);
}

TEST_F(AgentTest, TheMenuStartsEachActionInItsOwnGroup)
{
    start_agent();
    auto const path = menu_path();
    ASSERT_FALSE(path.empty());
    std::vector<std::string> labels;
    // Fetched once and used for both clicks, so the ids must stay valid between them.
    auto const rows = menu_rows(path);
    for (auto const& row : rows)
        labels.push_back(row.label);
    EXPECT_EQ(labels, (std::vector<std::string> { "Capture Area", "Record Area", "Open Library", "-", "Velmox Settings\u2026",
                          "Screen Recording Settings\u2026", "-", "Quit Velmox" }));

    click(path, rows, "Capture Area");
    ASSERT_TRUE(eventually([&] { return !started("Capture").empty(); })) << logged();
    auto const child = started("Capture").front();
    // The child leads its own group, knows the agent, and its streams go nowhere.
    auto const stat = proc_text(child, "stat");
    // The command name in parentheses may contain spaces or parentheses, so parsing starts after
    // the last ")". From "42 (a b) S 7 42" it reads state S, parent 7 and group 42.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    pid_t parent = 0, group = 0;
    fields >> state >> parent >> group;
    EXPECT_EQ(group, child);
    EXPECT_TRUE(proc_text(child, "environ").contains(fmt::format("VELMOX_AGENT_PID={}", agent)));
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/fd/{}", child, fd)), "/dev/null") << fd;
    EXPECT_TRUE(proc_text(child, "cmdline").contains("agent-capture"));

    // Quit ends the capture's whole group and the agent, which does not wait for it.
    click(path, rows, "Quit Velmox");
    // Sends no signal, so the agent can only have ended because of the menu click.
    EXPECT_EQ(stop_agent(0), 0);
    // A negative id addresses the whole process group; the call fails once no member is left.
    EXPECT_TRUE(eventually([&] { return ::kill(-child, 0) != 0; }));
}

TEST_F(AgentTest, EscapeEndsTheCaptureChildWhichIsReaped)
{
    start_agent();
    auto const path = menu_path();
    ASSERT_FALSE(path.empty());
    click(path, menu_rows(path), "Capture Area");
    ASSERT_TRUE(eventually([&] { return !started("Capture").empty(); }));
    auto const child = started("Capture").front();
    // Contains the child's own id, so the exit of some other child cannot satisfy the wait.
    auto const exited = fmt::format("Velmox Capture child {} exited successfully", child);
    ASSERT_TRUE(eventually([&] {
        // Pressed again on every poll, because the log line announces the start of the process,
        // which may not be listening for keys yet.
        xdotool({ "key", "Escape" });
        return logged().contains(exited);
    })) << logged();
    EXPECT_EQ(stop_agent(), 0);
}

TEST_F(AgentTest, HotKeysAreDebouncedAndAGrabbedKeyIsSkipped)
{
    // Another client holds the record key first.
    Display* other = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(other);
    // Grabs work on physical keys, so the symbol is first translated with the private server's
    // keyboard map.
    auto const record_key = XKeysymToKeycode(other, XStringToKeysym("5"));
    // X lets one client grab a given key and modifier combination; the agent's attempt at the same
    // one gets BadAccess, and the agent must start all the same.
    XGrabKey(other, record_key, ShiftMask | Mod4Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    // Xlib buffers requests. This waits until the server has handled the grab, so the agent cannot
    // get there first.
    XSync(other, False);

    start_agent();
    EXPECT_TRUE(logged().contains("could not register the record shortcut (Shift+Super+5): BadAccess")) << logged();

    auto const first = std::chrono::steady_clock::now();
    // Three presses in quick succession, of which only the first should open a gallery.
    xdotool({ "key", "--delay", "40", "super+shift+6", "super+shift+6", "super+shift+6" });
    auto const pressed = std::chrono::steady_clock::now();
    // Every press happened before xdotool returned, so this one is 310 ms or more after them.
    std::this_thread::sleep_until(pressed + 310ms);
    xdotool({ "key", "super+shift+6" });
    // One gallery from the burst and one from the later press, which falls outside the debounce
    // interval.
    ASSERT_TRUE(eventually([&] { return started("Gallery").size() >= 2; })) << logged();
    // On a machine too busy to press three keys within 300 ms the debounce has nothing to drop.
    if (pressed - first < 300ms) {
        // The measured time also covers xdotool's start and exit, so the presses themselves lie
        // closer together than it says and the check is skipped rather than run on a doubtful
        // burst.
        EXPECT_TRUE(eventually([&] { return logged().contains("debounced repeated Gallery hot-key event"); })) << logged();
        // Gives a wrongly started third gallery time to reach the log, since a count taken at once
        // could miss it.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(started("Gallery").size(), 2u) << logged();
    }
    EXPECT_EQ(stop_agent(), 0);
    XCloseDisplay(other);
}

TEST_F(AgentTest, InvalidShortcutsFallBackToTheBuiltInOnes)
{
    velmox_core::config::Preferences preferences;
    // Has no modifier of the kind the expected error message asks for. It must be saved before the
    // agent starts, because the test looks for the message in the startup log.
    preferences.shortcuts.capture = "\u21E74";
    ASSERT_TRUE(preferences.save());
    start_agent();
    EXPECT_TRUE(logged().contains("invalid configured shortcuts, using defaults: the capture shortcut must include Control, Option, or Command"))
        << logged();
    EXPECT_TRUE(logged().contains("Velmox agent ready: capture \u2303\u21E74, record \u2303\u21E75, gallery \u2303\u21E76")) << logged();
    // SIGINT instead of the default SIGTERM, so this test also covers the other way of stopping;
    // both must give status 0.
    EXPECT_EQ(stop_agent(SIGINT), 0);
}

// The parameter pairs the number of exports left running with the notification text expected for
// it; an empty text means that no notification may appear.
class InterruptedExportsTest : public AgentTest
    , public ::testing::WithParamInterface<std::pair<int, std::string_view>> { };

TEST_P(InterruptedExportsTest, AreAnnouncedAtStart)
{
    auto const [running, body] = GetParam();
    {
        // Lives in an inner scope so that the library is closed again before the agent starts.
        auto library = velmox_core::library::Library::open();
        ASSERT_TRUE(library) << library.error().full();
        std::uint8_t const request[] = { '{', '}' };
        for (int i = 0; i < running; ++i) {
            // Each pass queues one job and claims it straight away, so it is left as taken but
            // unfinished, as if its worker had died.
            ASSERT_TRUE(library->queue_export_job(std::nullopt, velmox_core::library::domain::ExportJobKind::Still, "png", request));
            ASSERT_TRUE(library->claim_next_export_job());
        }
    }
    start_agent();
    // The recording is read only after the agent has ended, so the empty case is not checked
    // before the agent had its chance to notify.
    EXPECT_EQ(stop_agent(), 0);
    if (body.empty()) {
        EXPECT_EQ(recorded("notify-send"), "");
    } else {
        // Compares only the last two arguments, title and body. The options before them are free
        // to change, and the leading newline makes sure the title is an argument of its own.
        EXPECT_TRUE(recorded("notify-send").ends_with(fmt::format("\nExport ready to resume\n{}\n", body))) << recorded("notify-send");
    }
}

// The verb stays "was" for every count.
INSTANTIATE_TEST_SUITE_P(Counts, InterruptedExportsTest,
    ::testing::Values(std::pair { 0, std::string_view() },
        std::pair { 1, std::string_view("1 export was interrupted. Open the gallery to resume the saved work.") },
        std::pair { 3, std::string_view("3 exports was interrupted. Open the gallery to resume the saved work.") }));

TEST_F(AgentTest, ASecondApplicationLaunchReopensTheRunningAgent)
{
    start_agent();
    // Onboarding is not completed, so reopening opens the editor.
    auto const second = run({});
    EXPECT_EQ(second.status, 0) << second.err;
    // Asks for exactly one, so a launch that opened the gallery twice would not pass once both
    // were logged.
    EXPECT_TRUE(eventually([&] { return started("Gallery").size() == 1; })) << logged();
    EXPECT_TRUE(started("Capture").empty());
    EXPECT_EQ(stop_agent(), 0);
}

// The agent idles for the user's whole session: the media, image, text-recognition and web
// libraries are loaded only by the commands that use them.
TEST_F(AgentTest, MapsNoneOfTheHeavyLibraries)
{
    start_agent();
    auto const maps = proc_text(agent, "maps");
    // An empty text contains no library name either, so without this check the loop would pass for
    // an agent that is already gone.
    ASSERT_FALSE(maps.empty());
    for (auto const* library : { "libavcodec", "libavformat", "libavfilter", "libavdevice", "libavutil", "libswscale", "libswresample",
             "libvips", "libtesseract", "libwebkit2gtk", "libjavascriptcoregtk" })
        EXPECT_FALSE(maps.contains(library)) << library;
    EXPECT_EQ(stop_agent(), 0);
}

}
