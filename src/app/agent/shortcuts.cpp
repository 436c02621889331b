/*
 * Turns the shortcut texts of the preferences into hot keys to grab and into labels for menu
 * items. Both paths first bring a text to plus form with shortcut_to_text and cut it up with
 * split_plus. From there validate_shortcuts goes through check_shortcut and parse_plus_form, which
 * are strict: each token must be a known name and the key must come last. key_equivalent reads the
 * tokens by its own rules, accepts more, and answers none instead of an error, so a text can have
 * a label and still be refused as a hot key.
 */
#include "app/agent/shortcuts.hpp"

#include "core/text/unicode.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <glib.h>
#include <vector>

namespace velmox::agent {

namespace text = velmox_core::text;

// Names are compared in ASCII case only; GLib's conversions leave other bytes alone.
static std::string ascii_case(std::string_view token, gchar* (*convert)(gchar const*, gssize))
{
    // The length is passed because a view need not end in a NUL. GLib allocates the result, which
    // is freed once copied.
    gchar* converted = convert(token.data(), static_cast<gssize>(token.size()));
    std::string out(converted);
    g_free(converted);
    return out;
}

static std::string ascii_upper(std::string_view token)
{
    return ascii_case(token, g_ascii_strup);
}

static std::string ascii_lower(std::string_view token)
{
    return ascii_case(token, g_ascii_strdown);
}

// The tokens are views into `text`, which must outlive them. Empty pieces are kept for the caller
// to judge: "a++b" gives "a", "" and "b", and an empty text gives one empty token.
static std::vector<std::string_view> split_plus(std::string_view text)
{
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (true) {
        auto const end = text.find('+', start);
        tokens.push_back(text::trim_white_space(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
        if (end == std::string_view::npos)
            return tokens;
        start = end + 1;
    }
}

std::string shortcut_to_text(std::string_view shortcut)
{
    auto const trimmed = text::trim_white_space(shortcut);
    struct Symbol {
        char32_t symbol;
        std::string_view word;
    };
    static constexpr Symbol symbols[] = { { U'\u2303', "control" }, { U'\u21E7', "shift" }, { U'\u2325', "alt" }, { U'\u2318', "super" } };

    std::vector<std::string_view> words;
    std::string key;
    // Decides the form: one modifier symbol anywhere makes the whole text symbol form, otherwise
    // the trimmed text is returned and what was gathered here is dropped.
    bool any_symbol = false;
    for (std::size_t position = 0; position < trimmed.size();) {
        auto const c = text::next_scalar(trimmed, position);
        auto const* symbol = std::find_if(std::begin(symbols), std::end(symbols), [c](Symbol const& s) { return s.symbol == c; });
        if (symbol != std::end(symbols)) {
            any_symbol = true;
            // A repeated symbol adds its word once, so "⌘⌘K" gives "super+K".
            if (std::find(words.begin(), words.end(), symbol->word) == words.end())
                words.push_back(symbol->word);
            continue;
        }
        // Separators mean nothing between symbols, and dropping them also joins a spaced key name:
        // "⌘ + Page Up" becomes "super+PageUp".
        if (c == U'+' || text::is_white_space(c))
            continue;
        text::append_utf8(key, c);
    }
    if (!any_symbol)
        return std::string(trimmed);
    std::string out;
    for (auto const word : words)
        out += fmt::format("{}+", word);
    // Modifiers without a key lose the trailing plus: "⌃⇧" gives "control+shift", which then fails
    // for want of a key, not for an empty token. A symbol was seen, so `out` is not empty here.
    if (key.empty())
        out.pop_back();
    else
        out += key;
    return out;
}

// Expects upper case, as parse_plus_form passes it. "SUPER" has to mean Command because
// shortcut_to_text writes ⌘ as "super", although the modifier called Control is the one on the
// Super key.
static std::optional<Modifier> modifier_named(std::string_view upper)
{
    if (upper == "SHIFT")
        return Shift;
    if (upper == "CONTROL" || upper == "CTRL")
        return Control;
    if (upper == "ALT" || upper == "OPTION")
        return Option;
    for (std::string_view name : { "SUPER", "CMD", "COMMAND", "CMDORCTRL", "CMDORCONTROL", "COMMANDORCTRL", "COMMANDORCONTROL" }) {
        if (upper == name)
            return Command;
    }
    return std::nullopt;
}

// `symbol` is the X name that ends up in HotKey. A refused key is still recognised, so that
// check_shortcut can give it a message of its own instead of calling the text invalid.
struct KeyName {
    std::string symbol;
    bool refused = false; // a volume or media key
};

static std::optional<KeyName> key_named(std::string_view upper)
{
    // The size tests strip the prefix from exactly one character: "KEYA" becomes "A" and "DIGIT4"
    // becomes "4", then both go through the tests below.
    if (upper.starts_with("KEY") && upper.size() == 4)
        upper.remove_prefix(3);
    if (upper.starts_with("DIGIT") && upper.size() == 6)
        upper.remove_prefix(5);
    if (upper.size() == 1 && upper[0] >= 'A' && upper[0] <= 'Z')
        return KeyName { ascii_lower(upper) };
    if (upper.size() == 1 && upper[0] >= '0' && upper[0] <= '9')
        return KeyName { std::string(upper) };
    // At most two digits reach stoi, so it cannot overflow. "F12" passes, "F0" and "F01" fail on
    // the leading zero, and "F25" fails on the range.
    if (upper.size() >= 2 && upper.size() <= 3 && upper[0] == 'F') {
        auto const number = upper.substr(1);
        if (number.find_first_not_of("0123456789") == std::string_view::npos && number[0] != '0') {
            auto const n = std::stoi(std::string(number));
            if (n >= 1 && n <= 24)
                return KeyName { std::string(upper) };
        }
    }
    // "NUMPAD7" and "NUM7" both give "KP_7". The size test lets "NUMLOCK" and "NUMPADADD" through
    // to the table.
    for (std::string_view prefix : { "NUMPAD", "NUM" }) {
        if (upper.starts_with(prefix) && upper.size() == prefix.size() + 1 && upper.back() >= '0' && upper.back() <= '9')
            return KeyName { fmt::format("KP_{}", upper.back()) };
    }

    struct Named {
        std::string_view names; // alternatives separated by spaces
        std::string_view symbol;
        bool refused = false;
    };
    static constexpr Named table[] = {
        { "` BACKQUOTE", "grave" },
        { "\\ BACKSLASH", "backslash" },
        { "[ BRACKETLEFT", "bracketleft" },
        { "] BRACKETRIGHT", "bracketright" },
        { "; SEMICOLON", "semicolon" },
        { "' QUOTE", "apostrophe" },
        { ", COMMA", "comma" },
        { "- MINUS", "minus" },
        { ". PERIOD", "period" },
        { "/ SLASH", "slash" },
        { "= EQUAL", "equal" },
        { "BACKSPACE", "BackSpace" },
        { "CAPSLOCK", "Caps_Lock" },
        { "ENTER", "Return" },
        { "SPACE", "space" },
        { "TAB", "Tab" },
        { "DELETE", "Delete" },
        { "END", "End" },
        { "HOME", "Home" },
        { "INSERT", "Insert" },
        { "PAGEDOWN", "Next" },
        { "PAGEUP", "Prior" },
        { "PRINTSCREEN", "Print" },
        { "SCROLLLOCK", "Scroll_Lock" },
        { "PAUSE PAUSEBREAK", "Pause" },
        { "ESCAPE ESC", "Escape" },
        { "ARROWDOWN DOWN", "Down" },
        { "ARROWLEFT LEFT", "Left" },
        { "ARROWRIGHT RIGHT", "Right" },
        { "ARROWUP UP", "Up" },
        { "NUMLOCK", "Num_Lock" },
        { "NUMPADADD NUMADD NUMPADPLUS NUMPLUS", "KP_Add" },
        { "NUMPADDECIMAL NUMDECIMAL", "KP_Decimal" },
        { "NUMPADDIVIDE NUMDIVIDE", "KP_Divide" },
        { "NUMPADENTER NUMENTER", "KP_Enter" },
        { "NUMPADEQUAL NUMEQUAL", "KP_Equal" },
        { "NUMPADMULTIPLY NUMMULTIPLY", "KP_Multiply" },
        { "NUMPADSUBTRACT NUMSUBTRACT", "KP_Subtract" },
        { "AUDIOVOLUMEDOWN VOLUMEDOWN", "XF86AudioLowerVolume", true },
        { "AUDIOVOLUMEMUTE VOLUMEMUTE", "XF86AudioMute", true },
        { "AUDIOVOLUMEUP VOLUMEUP", "XF86AudioRaiseVolume", true },
        { "MEDIAPLAY", "XF86AudioPlay", true },
        { "MEDIAPAUSE", "XF86AudioPause", true },
        { "MEDIAPLAYPAUSE", "XF86AudioPlay", true },
        { "MEDIASTOP", "XF86AudioStop", true },
        { "MEDIATRACKNEXT", "XF86AudioNext", true },
        { "MEDIATRACKPREV MEDIATRACKPREVIOUS", "XF86AudioPrev", true },
    };
    // Each alternative is compared whole, so "ESC" finds "Escape" but "ESCAPE ESC" or a mere
    // beginning of a name finds nothing. After the last alternative `names` becomes empty and ends
    // the inner loop.
    for (auto const& entry : table) {
        std::string_view names = entry.names;
        while (!names.empty()) {
            auto const space = names.find(' ');
            if (names.substr(0, space) == upper)
                return KeyName { std::string(entry.symbol), entry.refused };
            names = space == std::string_view::npos ? std::string_view() : names.substr(space + 1);
        }
    }
    return std::nullopt;
}

struct ParsedShortcut {
    HotKey key;
    bool refused = false;
};

// Takes modifiers in any order, then exactly one key. "control+shift+4" gives Control | Shift and
// "4"; "4+control", "control+shift" and "control+" give nothing. The result owns its strings, so
// it may outlive `text`.
static std::optional<ParsedShortcut> parse_plus_form(std::string_view text)
{
    auto const tokens = split_plus(text);
    if (std::any_of(tokens.begin(), tokens.end(), [](std::string_view token) { return token.empty(); }))
        return std::nullopt;
    ParsedShortcut parsed;
    std::optional<KeyName> key;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        auto const upper = ascii_upper(tokens[i]);
        // Nothing may follow the key, not even a modifier.
        if (key)
            return std::nullopt;
        // A token standing alone is tried only as a key.
        if (tokens.size() > 1) {
            if (auto const modifier = modifier_named(upper)) {
                parsed.key.modifiers |= *modifier;
                continue;
            }
        }
        key = key_named(upper);
        if (!key)
            return std::nullopt;
    }
    if (!key)
        return std::nullopt;
    parsed.key.key = key->symbol;
    parsed.refused = key->refused;
    return parsed;
}

Result<HotKey> check_shortcut(std::string_view name, std::string_view text)
{
    auto const parsed = parse_plus_form(shortcut_to_text(text));
    if (!parsed)
        return fail(fmt::format("invalid {} shortcut {}", name, text::quoted(text)));
    // Shift alone does not count, so "shift+a" is refused. This test comes before the media one: a
    // bare "volumeup" is told about the missing modifier, "control+volumeup" about the key.
    if (!(parsed->key.modifiers & (Control | Option | Command)))
        return fail(fmt::format("the {} shortcut must include Control, Option, or Command", name));
    if (parsed->refused)
        return fail(fmt::format("the {} shortcut cannot use a media or volume key", name));
    return parsed->key;
}

Result<ValidatedShortcuts> validate_shortcuts(velmox_core::config::ShortcutPreferences const& shortcuts)
{
    ValidatedShortcuts validated;
    validated.texts = { shortcuts.capture, shortcuts.record, shortcuts.gallery };
    // The order must match `texts` above and hot_key_actions, since keys, texts and actions are
    // paired by index.
    static constexpr std::array<std::string_view, 3> names { "capture", "record", "gallery" };
    for (std::size_t i = 0; i < names.size(); ++i)
        validated.keys[i] = TRY(check_shortcut(names[i], validated.texts[i]));
    // Runs once all three have parsed, so an invalid gallery shortcut is reported before a
    // duplicate record one. Parsed keys are compared, not texts: "⌃⇧4" and "ctrl+shift+digit4" are
    // both Shift | Control with "4" and therefore collide.
    for (std::size_t i = 1; i < names.size(); ++i) {
        for (std::size_t earlier = 0; earlier < i; ++earlier) {
            if (validated.keys[earlier] == validated.keys[i])
                return fail(fmt::format("the {} shortcut duplicates another Velmox shortcut", names[i]));
        }
    }
    return validated;
}

// Modifiers may stand on either side of the key and none is required. "⌃⇧4" gives "4" with 1 << 17
// | 1 << 18, which is 393216; "4" alone gives mask 0.
std::optional<KeyEquivalent> key_equivalent(std::optional<std::string_view> shortcut)
{
    if (!shortcut)
        return std::nullopt;
    KeyEquivalent equivalent;
    std::optional<std::string> key;
    // Kept in a variable because the tokens of the loop point into it.
    auto const plus = shortcut_to_text(*shortcut);
    for (auto const token : split_plus(plus)) {
        if (token.empty())
            continue;
        auto const lower = ascii_lower(token);
        if (lower == "shift")
            equivalent.modifier_mask |= 1u << 17;
        else if (lower == "ctrl" || lower == "control")
            equivalent.modifier_mask |= 1u << 18;
        else if (lower == "alt" || lower == "option")
            equivalent.modifier_mask |= 1u << 19;
        else if (lower == "cmd" || lower == "command" || lower == "meta" || lower == "super")
            equivalent.modifier_mask |= 1u << 20;
        else if (key)
            return std::nullopt;
        else
            key = lower;
    }
    if (!key)
        return std::nullopt;
    if (*key == "space")
        equivalent.key = " ";
    else if (*key == "enter" || *key == "return")
        equivalent.key = "\r";
    else if (*key == "tab")
        equivalent.key = "\t";
    else {
        // The key is not empty, as empty tokens were skipped. If one scalar does not use up the
        // whole text, as with "f1", there is no label.
        std::size_t position = 0;
        auto const c = text::next_scalar(*key, position);
        if (position != key->size())
            return std::nullopt;
        // ascii_lower left letters outside ASCII alone, so "É" becomes "é" only here.
        text::append_utf8(equivalent.key, static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(c))));
    }
    return equivalent;
}

}
