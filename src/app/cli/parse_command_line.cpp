/*
 * Describes the command line to CLI11 and turns an argument list into either a filled Cli or the
 * text and status to exit with. Grammar holds the parser together with the values its options
 * write while it parses. Afterwards finish() answers the help subcommands and a bare cloud command
 * itself, then copies the values of the command that was parsed into the Cli. A failed parse skips
 * finish(): its exception becomes a usage error for the deepest command reached. Printing and
 * exiting happen in parse_command_line alone, so parse_arguments returns to its caller either way.
 */
#include "app/cli/parse_command_line.hpp"

#include "app/cli/number.hpp"
#include "app/cli/psn.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <fmt/core.h>
#include <functional>
#include <memory>
#include <optional>

#ifndef VELMOX_CLOUD_API_ORIGIN
#    error "VELMOX_CLOUD_API_ORIGIN must name the production cloud API origin"
#endif
#ifndef VELMOX_CLOUD_WEB_ORIGIN
#    error "VELMOX_CLOUD_WEB_ORIGIN must name the web origin that presents sign-in"
#endif

namespace velmox::cli {

namespace {

// An option with a value that stays empty unless the option is given.
template<typename T>
CLI::Option* add_optional(CLI::App& app, std::string name, std::optional<T>& target, std::string value_name,
    std::string help)
{
    // The callback runs during the parse and keeps a reference to target, so target must stay at
    // its address until the parse is over.
    auto* option = app.add_option_function<std::string>(
        name, [&target](std::string const& value) { target = T(value); }, std::move(help));
    // The option is returned so that a caller can restrict it further, as --custom-domain does
    // with needs().
    return option->type_name(std::move(value_name));
}

// Converting here, not after parsing, keeps a bad number a usage error like any other.
template<typename T, typename Parse>
CLI::Option* add_number(CLI::App& app, std::string name, std::string value_name, Parse parse,
    std::function<void(T)> store, std::string help)
{
    auto label = fmt::format("{} <{}>", name, value_name);
    auto* option = app.add_option_function<std::string>(
        name,
        [label, parse, store](std::string const& value) {
            // With "--fps abc" the label is "--fps <FPS>" and parse_u32 stops at the "a", so the
            // message reads: invalid value 'abc' for '--fps <FPS>': invalid digit found in string.
            // The exception is a CLI::ParseError, which parse_arguments turns into a usage error.
            auto number = parse(value);
            if (!number)
                throw CLI::ValidationError(fmt::format("invalid value '{}' for '{}': {}", value, label, number.error().message));
            // Reached only with a converted number, so a bad value never overwrites what the
            // target held.
            store(*number);
        },
        std::move(help));
    return option->type_name(std::move(value_name));
}

// Called once for the root and once for shot, each with its own Delivery. A flag counts for the
// command it follows: "velmox --clipboard shot" sets the root's delivery, "velmox shot
// --clipboard" the one inside Shot.
void add_delivery(CLI::App& app, Delivery& delivery)
{
    add_optional(app, "--out", delivery.out, "PATH", "Write the image here");
    app.add_flag("--clipboard", delivery.clipboard, "Copy the image to the clipboard");
    add_optional(app, "--script", delivery.script, "CMD", "Run a shell command with the saved file as $1");
    app.add_flag("--cursor", delivery.cursor, "Include the mouse cursor");
    // The pointer is kept because --no-annotate excludes this flag below. Giving both, in either
    // order, fails the parse, so a parsed Delivery never has both set.
    auto* annotate = app.add_flag("--annotate", delivery.annotate, "Open the annotation editor before delivering the capture");
    app.add_flag("--no-annotate", delivery.no_annotate, "Skip the annotation editor when it would otherwise open")
        ->excludes(annotate);
}

// The parser has no help subcommand of its own; a command with subcommands gets one that
// names the command path to describe.
CLI::App* add_help(CLI::App& app, std::vector<std::string>& path)
{
    // Parsing only collects the words: "velmox help cloud login" leaves {"cloud", "login"} in
    // path, and help_for looks them up once the parse is over. Like target in add_optional, path
    // must outlive the parse.
    auto* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("COMMAND", path, "The subcommand whose help to print")->type_name("");
    return help;
}

// The parser and the storage it fills, used for a single parse. The members' initial values are
// the defaults of options that are not given, such as 60 for record.fps.
struct Grammar {
    CLI::App root { "Screenshots and screen recording for Linux", "velmox" };
    // Held here as well as by root because usage_error and help_text call it directly, with a
    // command name they worked out themselves.
    std::shared_ptr<CLI::Formatter> formatter = std::make_shared<CLI::Formatter>();

    // The root options write straight into this; its command stays empty until finish() sets it.
    Cli cli;
    Permission permission;
    Shot shot;
    // The build supplies both origins; the client identifier and the scopes start empty and come
    // from the command line.
    Cloud::Login login { VELMOX_CLOUD_API_ORIGIN, VELMOX_CLOUD_WEB_ORIGIN, {}, {} };
    Cloud::Upload upload;
    Cloud::ShareSettings share_settings;
    Annotate annotate;
    Record record;
    // One list for "velmox help" and one for "velmox cloud help", since each looks its words up
    // below a different command.
    std::vector<std::string> help_path;
    std::vector<std::string> cloud_help_path;

    // All of these are owned by root. The constructor sets every one, and finish(), command() and
    // cloud() follow them without a null check, so a new command must be assigned there too.
    CLI::App* permission_command = nullptr;
    CLI::App* displays_command = nullptr;
    CLI::App* doctor_command = nullptr;
    CLI::App* shot_command = nullptr;
    CLI::App* edit_command = nullptr;
    CLI::App* mcp_command = nullptr;
    CLI::App* cloud_command = nullptr;
    CLI::App* settings_command = nullptr;
    CLI::App* agent_command = nullptr;
    CLI::App* agent_capture_command = nullptr;
    CLI::App* annotate_command = nullptr;
    CLI::App* record_command = nullptr;
    CLI::App* help_command = nullptr;

    CLI::App* login_command = nullptr;
    CLI::App* logout_command = nullptr;
    CLI::App* disable_command = nullptr;
    CLI::App* upload_command = nullptr;
    CLI::App* features_command = nullptr;
    CLI::App* share_settings_command = nullptr;
    CLI::App* status_command = nullptr;
    CLI::App* cloud_help_command = nullptr;

    // The options write into the members, so a grammar stays where it was built.
    Grammar(Grammar const&) = delete;
    Grammar& operator=(Grammar const&) = delete;

    Grammar()
    {
        // Subcommands take the formatter of their parent when they are added.
        root.formatter(formatter);
        // No subcommand is allowed, which means the interactive capture. More than one is a usage
        // error, and innermost() and command() rely on that limit.
        root.require_subcommand(0, 1);

        root.add_flag("--instant", cli.capture.instant, "Fire the moment the mouse comes up: no controls, no editor");
        root.add_flag("--print-only", cli.capture.print_only,
            "Print the chosen region and exit without capturing. Needs no permission");
        add_delivery(root, cli.delivery);

        permission_command = root.add_subcommand("permission",
            "Report Screen Recording authorisation, prompting once if never asked");
        permission_command->add_flag("--settings", permission.settings, "Open System Settings instead of prompting");

        displays_command = root.add_subcommand("displays", "List active displays with their global bounds and backing scale");
        doctor_command = root.add_subcommand("doctor",
            "Diagnose a failing launch. Writes to the log as well as stdout, so it is useful when started from a file manager "
            "or a launcher where there is no terminal to read");

        shot_command = root.add_subcommand("shot", "Capture a region given explicitly, without any UI");
        add_optional(*shot_command, "--rect", shot.rect, "X,Y,W,H",
            "Region as x,y,w,h in CoreGraphics global points. Defaults to the whole main display");
        add_delivery(*shot_command, shot.delivery);

        edit_command = root.add_subcommand("edit", "Open the editor, including its settings and local capture gallery");
        mcp_command = root.add_subcommand("mcp",
            "Serve capture, annotation, display discovery, and gallery tools over MCP on stdio");

        cloud_command = root.add_subcommand("cloud", "Sign in, upload exports, and inspect Velmox Cloud");
        // Needs cloud_command from the line above, just as add_record() needs record_command.
        add_cloud();

        // An empty group keeps a subcommand out of help and usage; it still parses.
        settings_command = root.add_subcommand("settings", "Internal settings entry point used by the resident agent");
        settings_command->group("");
        agent_command = root.add_subcommand("agent", "Internal resident menu-bar mode");
        agent_command->group("");
        agent_capture_command = root.add_subcommand("agent-capture", "Internal capture entry point used by the resident agent");
        agent_capture_command->group("");

        annotate_command = root.add_subcommand("annotate", "Open the annotation editor on an existing image");
        annotate_command->add_option_function<std::string>(
                            "FILE", [this](std::string const& value) { annotate.file = value; }, "Image to edit")
            ->required();
        add_optional(*annotate_command, "--out", annotate.out, "PATH", "Write the result here. Defaults to overwriting the input");
        annotate_command->add_flag("--clipboard", annotate.clipboard, "Copy the result to the clipboard");

        record_command = root.add_subcommand("record", "Record a region to MP4, and optionally to GIF");
        add_record();

        help_command = add_help(root, help_path);
    }

    void add_cloud()
    {
        // The minimum is zero so that a bare "velmox cloud" gets through the parse; finish() then
        // answers it with the help text and status 2.
        cloud_command->require_subcommand(0, 1);

        login_command = cloud_command->add_subcommand("login", "Sign the native app in with OAuth 2.1 Authorization Code + PKCE");
        // capture_default_str reads login.url at this moment to show it in the help, so the member
        // must already hold its default when the option is added.
        login_command->add_option("--url", login.url)->type_name("URL")->capture_default_str();
        login_command->add_option("--auth-url", login.auth_url, "Browser origin that presents the human authorization flow")
            ->type_name("AUTH_URL")
            ->capture_default_str();
        // Required only when login itself is given; the other cloud commands parse without it.
        login_command->add_option("--client-id", login.client_id, "Registered public OAuth client identifier")
            ->type_name("CLIENT_ID")
            ->required();
        // One value per occurrence, so a following word is never swallowed as another scope.
        login_command->add_option_function<std::string>(
                         "--scope", [this](std::string const& scope) { login.scopes.push_back(scope); },
                         "OAuth scopes requested from Velmox Cloud")
            ->type_name("SCOPES")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->expected(1)
            ->trigger_on_parse();

        logout_command = cloud_command->add_subcommand("logout", "Sign out, disable managed sharing, and remove keyring credentials");
        disable_command = cloud_command->add_subcommand("disable", "Disable managed sharing and remove any saved credential");

        upload_command = cloud_command->add_subcommand("upload", "Upload one PNG immediately");
        upload_command->add_option_function<std::string>("PNG", [this](std::string const& value) { upload.file = value; })
            ->required();
        add_optional(*upload_command, "--capture-id", upload.capture_id, "CAPTURE_ID",
            "Associate the export with an existing local capture");

        features_command = cloud_command->add_subcommand("features", "Read evaluated feature assignments for the signed-in account");

        share_settings_command = cloud_command->add_subcommand("share-settings",
            "Read or replace the signed-in account's share-domain delivery settings");
        // Kept for needs() on the two options below: either of them without --set is a usage
        // error. With --set, an option left out stays empty in ShareSettings, which is how the
        // command can tell which field to clear.
        auto* set = share_settings_command->add_flag("--set", share_settings.set,
            "Replace both settings; omitted values clear their corresponding cloud fields");
        add_optional(*share_settings_command, "--custom-domain", share_settings.custom_domain, "CUSTOM_DOMAIN",
            "Optional customer-owned hostname without a scheme or path")
            ->needs(set);
        add_optional(*share_settings_command, "--fallback-origin", share_settings.fallback_origin, "FALLBACK_ORIGIN",
            "Legacy fallback domain or HTTPS origin for the active managed or custom hostname")
            ->needs(set);

        status_command = cloud_command->add_subcommand("status", "Show local managed-sharing configuration and upload history");
        cloud_help_command = add_help(*cloud_command, cloud_help_path);
    }

    void add_record()
    {
        add_optional(*record_command, "--rect", record.rect, "X,Y,W,H",
            "Region as x,y,w,h in global points. Omit to drag one out first");
        add_number<double>(*record_command, "--duration", "SECONDS", parse_float,
            [this](double seconds) { record.duration = seconds; }, "Stop after this many seconds. Omit to stop on Enter");
        add_optional(*record_command, "--out", record.out, "PATH",
            "Write the movie here. Defaults to a timestamped file in Pictures/screenshots");
        record_command->add_flag("--gif", record.gif, "Also produce an animated GIF beside the movie");
        // The "60" below is only text for the help, as a callback option has no variable to read a
        // default from. The value really used is the initial one of Record::fps, so change both
        // together.
        add_number<std::uint32_t>(*record_command, "--fps", "FPS", parse_u32,
            [this](std::uint32_t fps) { record.fps = fps; }, "Frames per second")
            ->default_str("60");
        record_command->add_flag("--no-cursor", record.no_cursor, "Hide the mouse cursor");
        record_command->add_flag("--audio", record.audio, "Capture system audio");
        record_command->add_flag("--no-clipboard", record.no_clipboard, "Leave the clipboard untouched after a scripted recording");
        record_command->add_flag("--presenter", record.presenter,
            "Include the default camera and microphone as a presenter bubble");
        add_optional(*record_command, "--script", record.script, "CMD", "Run a shell command with the finished file as $1");
    }

    // The deepest command given on the command line and its full name ("velmox cloud login").
    std::pair<CLI::App const*, std::string> innermost() const
    {
        // Without an argument get_subcommands() lists only the commands that were parsed, at most
        // one per level here. After "velmox cloud login" the name grows from "velmox" to "velmox
        // cloud" to "velmox cloud login". A failed parse keeps the commands it had reached, so
        // this works for errors as well.
        CLI::App const* app = &root;
        std::string name = root.get_name();
        for (auto subcommands = app->get_subcommands(); !subcommands.empty(); subcommands = app->get_subcommands()) {
            app = subcommands.front();
            name += " " + app->get_name();
        }
        return { app, name };
    }

    ParseExit usage_error(std::string const& message) const
    {
        // The usage shown is that of the command the user was typing: a missing --client-id prints
        // the usage of "velmox cloud login", not that of the root.
        auto [app, name] = innermost();
        return { 2, {}, fmt::format("error: {}\n\n{}\nFor more information, try '--help'.\n", message, formatter->make_usage(app, name)) };
    }

    // The help of `app` under its full name, without following its parsed subcommands.
    std::string help_text(CLI::App const& app, std::string const& name) const
    {
        // App::help() would descend into what was parsed, so after "velmox help shot" it would
        // describe the help command instead of shot.
        return formatter->make_help(&app, name, CLI::AppFormatMode::Normal);
    }

    // What the help subcommand of `owner` (called `name` in full) prints: the help of the
    // command that `path` names below it.
    ParseExit help_for(CLI::App const& owner, std::string name, std::vector<std::string> const& path) const
    {
        CLI::App const* app = &owner;
        for (auto const& word : path) {
            CLI::App const* next = nullptr;
            // The empty filter lists every declared subcommand, parsed or not. Hidden ones are
            // included, so "velmox help agent" finds its command.
            for (auto const* subcommand : app->get_subcommands({})) {
                if (subcommand->get_name() == word)
                    next = subcommand;
            }
            // For "velmox help bogus" the parsed command is help itself, so the error comes with
            // the usage of "velmox help".
            if (!next)
                return usage_error(fmt::format("unrecognized subcommand '{}'", word));
            name += " " + word;
            app = next;
        }
        // With no words the loop does nothing and the owner's own help is printed.
        return { 0, help_text(*app, name), {} };
    }

    std::variant<Cli, ParseExit> finish()
    {
        // Has to come before command(), which does not know the help command and would return
        // none, starting an interactive capture.
        if (help_command->parsed())
            return help_for(root, "velmox", help_path);
        if (cloud_command->parsed()) {
            // The same holds one level down: cloud() would take both "velmox cloud help" and a
            // bare "velmox cloud" for status, so both are answered before it is called.
            if (cloud_help_command->parsed())
                return help_for(*cloud_command, "velmox cloud", cloud_help_path);
            if (cloud_command->get_subcommands().empty())
                return ParseExit { 2, {}, help_text(*cloud_command, "velmox cloud") };
        }
        // The values are copied out of the grammar, so the result stays valid after the grammar is
        // destroyed.
        cli.command = command();
        return cli;
    }

    // At most one of these commands was parsed, so the order of the checks does not matter. Each
    // result carries its own type into the variant, whatever the order of the alternatives.
    std::optional<Command> command() const
    {
        if (permission_command->parsed())
            return permission;
        if (displays_command->parsed())
            return Displays {};
        if (doctor_command->parsed())
            return Doctor {};
        if (shot_command->parsed())
            return shot;
        if (edit_command->parsed())
            return Edit {};
        if (mcp_command->parsed())
            return Mcp {};
        if (cloud_command->parsed())
            return Cloud { cloud() };
        if (settings_command->parsed())
            return Settings {};
        if (agent_command->parsed())
            return Agent {};
        if (agent_capture_command->parsed())
            return AgentCapture {};
        if (annotate_command->parsed())
            return annotate;
        if (record_command->parsed())
            return record;
        return std::nullopt;
    }

    // Call only when the cloud command was parsed with a subcommand other than help, which
    // finish() has made sure of.
    Cloud::Command cloud() const
    {
        if (login_command->parsed())
            return login;
        if (logout_command->parsed())
            return Cloud::Logout {};
        if (disable_command->parsed())
            return Cloud::Disable {};
        if (upload_command->parsed())
            return upload;
        if (features_command->parsed())
            return Cloud::Features {};
        if (share_settings_command->parsed())
            return share_settings;
        // Status is what remains once the other six are ruled out. A new cloud command needs its
        // own check above, or it would run as status.
        return Cloud::Status {};
    }
};

}

std::variant<Cli, ParseExit> parse_arguments(std::vector<std::string> const& raw)
{
    auto arguments = strip_psn_arguments(raw);
    // The parser skips the first entry as the program's name, so an empty list needs one. It then
    // parses like a bare "velmox".
    if (arguments.empty())
        arguments.emplace_back("velmox");
    // Holds pointers into the strings of arguments, which must not change or go away before the
    // parse is done.
    std::vector<char const*> argv;
    for (auto const& argument : arguments)
        argv.push_back(argument.c_str());

    // A fresh grammar for each call, so no value from an earlier parse can remain in the options.
    Grammar grammar;
    try {
        // CallForHelp is itself a ParseError, so its handler must stay first; otherwise --help
        // would be reported as a usage error with status 2.
        grammar.root.parse(int(argv.size()), argv.data());
    } catch (CLI::CallForHelp const&) {
        // This help does follow the parsed subcommands: "velmox cloud login --help" describes
        // login.
        return ParseExit { 0, grammar.root.help(), {} };
    } catch (CLI::ParseError const& error) {
        return grammar.usage_error(error.what());
    }
    return grammar.finish();
}

// Returns only when there is a command to run; help and usage errors end the process here.
Cli parse_command_line(std::vector<std::string> const& arguments)
{
    auto outcome = parse_arguments(arguments);
    if (auto* cli = std::get_if<Cli>(&outcome))
        return std::move(*cli);
    auto const& exit = std::get<ParseExit>(outcome);
    std::fputs(exit.out.c_str(), stdout);
    std::fputs(exit.err.c_str(), stderr);
    // std::exit flushes the standard streams, so the text just written still gets out.
    std::exit(exit.status);
}

}
