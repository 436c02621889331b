/*
 * Checks what request() answers from the environment. With a readable screen it grants; without a
 * display it answers NotRequested to a process that carries a coding agent's variable and Denied
 * to one that carries neither. Environment changes process-wide variables through set() and
 * restores them in its destructor, so it has to stay alive across the request() call it is meant
 * to influence.
 */
#include "core/permission/permission.hpp"

#include "support/support.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace velmox_core::permission {
namespace {

// Sets or removes variables for one test and puts the old values back.
class Environment {
public:
    ~Environment()
    {
        for (auto const& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    void set(std::string const& name, std::optional<std::string> const& value)
    {
        char const* old = std::getenv(name.c_str());
        // An unset variable is saved as nullopt and an empty one as "", so the destructor can tell
        // which to unset and which to write back. The cases below rely on that difference.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(Permission, GrantedWhenTheScreenCanBeRead)
{
    velmox::test::shared_display();
    Environment environment;
    // The check comes before asking, so a coding agent's process is granted too.
    environment.set("PI_SESSION_ID", "");
    EXPECT_EQ(request(), PermissionStatus::Granted);
}

TEST(Permission, WithoutADisplayOnlyCodingAgentProcessesAreNotAsked)
{
    struct Case {
        std::optional<std::string> session_id;
        std::optional<std::string> session_dir;
        PermissionStatus expected;
    };
    // Presence of either variable decides, not its text: an empty session id already gives
    // NotRequested, and Denied remains for both unset.
    Case const cases[] = {
        { std::nullopt, std::nullopt, PermissionStatus::Denied },
        { "", std::nullopt, PermissionStatus::NotRequested },
        { "abc", std::nullopt, PermissionStatus::NotRequested },
        { std::nullopt, "", PermissionStatus::NotRequested },
        { "abc", "/tmp/session", PermissionStatus::NotRequested },
    };
    for (auto const& c : cases) {
        Environment environment;
        environment.set("DISPLAY", std::nullopt);
        environment.set("PI_SESSION_ID", c.session_id);
        environment.set("PI_CODING_AGENT_SESSION_DIR", c.session_dir);
        EXPECT_EQ(request(), c.expected) << c.session_id.value_or("(unset)") << " " << c.session_dir.value_or("(unset)");
    }
    // There is nothing to open; it returns all the same.
    open_settings();
}

}
}
