#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What a parsed command line asks for. Rectangles stay text here; the command that uses
// one reads it with parse_rect.
namespace velmox::cli {

struct CaptureArgs {
    bool instant = false;
    bool print_only = false;

    bool operator==(CaptureArgs const&) const = default;
};

// What saving to --out does when a file of that name exists.
enum class ExistingOut {
    // The new file takes the first free numbered name beside it.
    KeepBoth,
    // The new file replaces it (annotate's result written back over its input).
    Replace,
};

// The delivery options of the root command, declared again by `shot`.
struct Delivery {
    std::optional<std::filesystem::path> out;
    bool clipboard = false;
    std::optional<std::string> script;
    bool cursor = false;
    bool annotate = false;
    bool no_annotate = false;
    // Set by the command, never by a flag.
    ExistingOut existing_out = ExistingOut::KeepBoth;

    bool operator==(Delivery const&) const = default;
};

struct Permission {
    bool settings = false;
    bool operator==(Permission const&) const = default;
};

struct Displays {
    bool operator==(Displays const&) const = default;
};

struct Doctor {
    bool operator==(Doctor const&) const = default;
};

struct Shot {
    std::optional<std::string> rect;
    Delivery delivery;
    bool operator==(Shot const&) const = default;
};

struct Edit {
    bool operator==(Edit const&) const = default;
};

struct Mcp {
    bool operator==(Mcp const&) const = default;
};

struct Cloud {
    struct Login {
        std::string url;
        std::string auth_url;
        std::string client_id;
        std::vector<std::string> scopes;
        bool operator==(Login const&) const = default;
    };
    struct Logout {
        bool operator==(Logout const&) const = default;
    };
    struct Disable {
        bool operator==(Disable const&) const = default;
    };
    struct Upload {
        std::filesystem::path file;
        std::optional<std::string> capture_id;
        bool operator==(Upload const&) const = default;
    };
    struct Features {
        bool operator==(Features const&) const = default;
    };
    struct ShareSettings {
        bool set = false;
        std::optional<std::string> custom_domain;
        std::optional<std::string> fallback_origin;
        bool operator==(ShareSettings const&) const = default;
    };
    struct Status {
        bool operator==(Status const&) const = default;
    };
    // The order is part of the model: dispatch relies on it.
    using Command = std::variant<Login, Logout, Disable, Upload, Features, ShareSettings, Status>;

    Command command;
    bool operator==(Cloud const&) const = default;
};

struct Settings {
    bool operator==(Settings const&) const = default;
};

struct Agent {
    bool operator==(Agent const&) const = default;
};

struct AgentCapture {
    bool operator==(AgentCapture const&) const = default;
};

struct Annotate {
    std::filesystem::path file;
    std::optional<std::filesystem::path> out;
    bool clipboard = false;
    bool operator==(Annotate const&) const = default;
};

struct Record {
    std::optional<std::string> rect;
    std::optional<double> duration; // seconds
    std::optional<std::filesystem::path> out;
    bool gif = false;
    std::uint32_t fps = 60;
    bool no_cursor = false;
    bool audio = false;
    bool no_clipboard = false;
    bool presenter = false;
    std::optional<std::string> script;
    bool operator==(Record const&) const = default;
};

// The order is part of the model: dispatch relies on it.
using Command = std::variant<Permission, Displays, Doctor, Shot, Edit, Mcp, Cloud, Settings, Agent, AgentCapture,
    Annotate, Record>;

struct Cli {
    CaptureArgs capture;
    Delivery delivery;
    std::optional<Command> command; // none: the root interactive capture

    bool operator==(Cli const&) const = default;
};

}
