/*
 * Builds GDK events by hand and checks how they turn into the overlay's modifiers, keys and
 * gestures. The small tests cover the translation tables, and one of them compares the shortcut
 * panel's wording with what the input code reads. The dispatch tests then send whole gestures
 * through a view and read the result from the state it shares with the rig. Events in a gesture
 * depend on one another, so their order matters.
 */
#include "overlay/gdk_events.hpp"

#include "overlay/layout.hpp"
#include "rig.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <memory>

namespace velmox_overlay::view {
namespace {

// Events from gdk_event_new must be released with gdk_event_free, not delete.
struct EventDeleter {
    void operator()(GdkEvent* event) const { gdk_event_free(event); }
};
using EventPtr = std::unique_ptr<GdkEvent, EventDeleter>;

EventPtr button_event(GdkEventType type, unsigned button, double x_root, double y_root, unsigned state)
{
    // gdk_event_new zeroes the fields, so those not set below, the window among them, stay 0 or
    // null.
    EventPtr event(gdk_event_new(type));
    event->button.button = button;
    event->button.x_root = x_root;
    event->button.y_root = y_root;
    event->button.state = GdkModifierType(state);
    return event;
}

EventPtr motion_event(double x_root, double y_root, unsigned state)
{
    EventPtr event(gdk_event_new(GDK_MOTION_NOTIFY));
    event->motion.x_root = x_root;
    event->motion.y_root = y_root;
    event->motion.state = GdkModifierType(state);
    return event;
}

EventPtr key_event(unsigned keyval, unsigned state)
{
    EventPtr event(gdk_event_new(GDK_KEY_PRESS));
    event->key.keyval = keyval;
    event->key.state = GdkModifierType(state);
    return event;
}

TEST(GdkModifiers, CtrlIsCommandSuperIsControlAltIsOption)
{
    struct Case {
        char const* name;
        unsigned state;
        Modifiers expected;
    };
    // The last row fills the expected modifiers by position, which works in any order since all
    // four are true. The button bit in the Shift row must not count as a modifier.
    Case const cases[] = {
        { "none", 0, {} },
        { "Ctrl", GDK_CONTROL_MASK, { .command = true } },
        { "Super as Mod4", GDK_MOD4_MASK, { .control = true } },
        { "Super as the virtual bit", GDK_SUPER_MASK, { .control = true } },
        { "Alt", GDK_MOD1_MASK, { .option = true } },
        { "Shift with a button held", GDK_SHIFT_MASK | GDK_BUTTON1_MASK, { .shift = true } },
        { "all four", GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD4_MASK | GDK_MOD1_MASK, { true, true, true, true } },
    };
    for (auto const& c : cases) {
        auto m = modifiers_from_gdk(c.state);
        EXPECT_EQ(m.shift, c.expected.shift) << c.name;
        EXPECT_EQ(m.control, c.expected.control) << c.name;
        EXPECT_EQ(m.option, c.expected.option) << c.name;
        EXPECT_EQ(m.command, c.expected.command) << c.name;
    }
}

// GTK's label of a key with modifiers, as menus and the editor show accelerators.
std::string accelerator_label(unsigned keyval, unsigned modifiers)
{
    // GTK hands over the string, so it is copied and then freed with g_free.
    gchar* label = gtk_accelerator_get_label(keyval, GdkModifierType(modifiers));
    std::string text(label ? label : "");
    g_free(label);
    return text;
}

// The shortcut panel names each modifier by the key whose press the overlay reads as it, in
// GTK's accelerator form, never by a key this keyboard does not have.
TEST(ShortcutPanel, NamesTheModifiersThatTheInputReads)
{
    struct Case {
        char const* role;
        unsigned pressed; // the state bits X reports while the key is held
        unsigned accelerator; // the same key in an accelerator
        // Points at the member of Modifiers that the pressed key must set, so one loop can check a
        // different field per row.
        bool Modifiers::*field;
        char const* description;
        char const* key; // the row's key text, {} standing for the modifier's label
    };
    // Super appears as Mod4 in the state X reports but as the Super mask in an accelerator, so the
    // two columns differ in that row alone.
    Case const cases[] = {
        { "Control", GDK_MOD4_MASK, GDK_SUPER_MASK, &Modifiers::control, "keep selection · timer · video", "{}+drag" },
        { "Shift", GDK_SHIFT_MASK, GDK_SHIFT_MASK, &Modifiers::shift, "temporarily lock the aspect ratio", "{}" },
        { "Shift with Tab", GDK_SHIFT_MASK, GDK_SHIFT_MASK, &Modifiers::shift, "cycle windows without the pointer", "Tab / {}+Tab" },
        { "Option", GDK_MOD1_MASK, GDK_MOD1_MASK, &Modifiers::option, "resize about the centre", "{}" },
        { "Command", GDK_CONTROL_MASK, GDK_CONTROL_MASK, &Modifiers::command, "suspend edge snapping", "{}" },
    };
    auto const rows = layout::shortcut_rows();
    for (auto const& c : cases) {
        auto const read = modifiers_from_gdk(c.pressed);
        EXPECT_TRUE(read.*c.field) << c.role;
        // Together with the check above, this proves that the key sets its own modifier and no
        // other.
        EXPECT_EQ(int(read.shift) + int(read.control) + int(read.option) + int(read.command), 1) << c.role;
        // "Super+A" less its key.
        auto const label = accelerator_label(GDK_KEY_A, c.accelerator);
        // The label is cut by 2 characters below, which is right only if it ends in "+A".
        // "Super+A" gives "Super", and the first row then expects "Super+drag".
        ASSERT_TRUE(label.ends_with("+A")) << label;
        auto const row = std::find_if(rows.begin(), rows.end(), [&](auto const& r) { return r.description == c.description; });
        ASSERT_NE(row, rows.end()) << c.description;
        // fmt::runtime is needed because the format string comes from the table and cannot be
        // checked at compile time.
        EXPECT_EQ(row->key, fmt::format(fmt::runtime(c.key), label.substr(0, label.size() - 2))) << c.role;
    }
    auto const arrows = std::find_if(rows.begin(), rows.end(), [](auto const& r) { return r.key == "arrows"; });
    ASSERT_NE(arrows, rows.end());
    EXPECT_EQ(arrows->description, "create or nudge 1pt · Shift 10pt · Alt resizes");
    for (auto const& row : rows) {
        // Searches for the roles' lower-case names, so a row that still names a modifier by its
        // role instead of its key fails.
        for (auto const* word : { "command", "option", "control" }) {
            EXPECT_FALSE(row.key.contains(word)) << row.key;
            EXPECT_FALSE(row.description.contains(word)) << row.description;
        }
    }
}

TEST(GdkKeys, KeyValuesInEitherCase)
{
    struct Case {
        unsigned keyval;
        Key key;
    };
    // X reports Shift+Tab as ISO_Left_Tab, and a question mark is the slash key with Shift on many
    // layouts, so each pair must map to one key.
    Case const cases[] = {
        { GDK_KEY_Return, Key::Return }, { GDK_KEY_KP_Enter, Key::KeypadEnter }, { GDK_KEY_Escape, Key::Escape },
        { GDK_KEY_r, Key::R }, { GDK_KEY_R, Key::R }, { GDK_KEY_W, Key::W }, { GDK_KEY_q, Key::Q },
        { GDK_KEY_question, Key::Slash }, { GDK_KEY_slash, Key::Slash },
        { GDK_KEY_ISO_Left_Tab, Key::Tab }, { GDK_KEY_Tab, Key::Tab },
        { GDK_KEY_Left, Key::Left }, { GDK_KEY_Up, Key::Up }, { GDK_KEY_x, Key::Other }, { GDK_KEY_F1, Key::Other },
    };
    for (auto const& c : cases)
        EXPECT_EQ(key_from_gdk(c.keyval), c.key) << gdk_keyval_name(c.keyval);
}

// Root coordinates become global points relative to the main display's top-left corner.
TEST(GdkDispatch, ClickDragAndKeysReachTheView)
{
    test::Rig rig(SelectionMode::ControlKeeps);
    OverlayView view(rig.shared, OverlayViewKind::Selection);
    Point const origin { 100, 50 };

    // Subtracting the origin puts the press at (300 - 100, 800 - 50) = (200, 750) and the release
    // at (400, 850), hence a selection of 200 by 100.
    EXPECT_TRUE(dispatch_gdk_event(view, button_event(GDK_BUTTON_PRESS, 1, 300, 800, 0).get(), origin));
    EXPECT_TRUE(dispatch_gdk_event(view, motion_event(500, 900, GDK_BUTTON1_MASK | GDK_MOD4_MASK).get(), origin));
    // Super is no longer in the state at release. The drag must remember that it was held during
    // the motion, or this release would not keep the selection.
    EXPECT_TRUE(dispatch_gdk_event(view, button_event(GDK_BUTTON_RELEASE, 1, 500, 900, GDK_BUTTON1_MASK).get(), origin));
    auto const& s = rig.state();
    EXPECT_EQ(s.selection, (Rect { 200, 750, 200, 100 }));
    // Super held during the drag is Control: the selection is kept.
    EXPECT_EQ(s.mode, SelectionMode::Keep);
    EXPECT_EQ(s.outcome.action, OverlayAction::Undecided);

    // The second press of a double click and the middle button are reported as not handled, and
    // neither may disturb the selection.
    EXPECT_FALSE(dispatch_gdk_event(view, button_event(GDK_2BUTTON_PRESS, 1, 10, 10, 0).get(), origin));
    EXPECT_FALSE(dispatch_gdk_event(view, button_event(GDK_BUTTON_PRESS, 2, 10, 10, 0).get(), origin));
    EXPECT_EQ(s.selection, (Rect { 200, 750, 200, 100 }));

    EXPECT_TRUE(dispatch_gdk_event(view, motion_event(150, 60, 0).get(), origin));
    EXPECT_EQ(s.pointer, (Point { 50, 10 }));

    // Shift makes an arrow key nudge by 10 points, so x goes from 200 to 210 and the size stays.
    EXPECT_TRUE(dispatch_gdk_event(view, key_event(GDK_KEY_Right, GDK_SHIFT_MASK).get(), origin));
    EXPECT_EQ(s.selection, (Rect { 210, 750, 200, 100 }));
    // Ctrl is read as Command, and Command+W cancels even with a kept selection.
    EXPECT_TRUE(dispatch_gdk_event(view, key_event(GDK_KEY_w, GDK_CONTROL_MASK).get(), origin));
    EXPECT_EQ(s.outcome.action, OverlayAction::Cancel);
}

TEST(GdkDispatch, RightButtonWithSuperSelects)
{
    test::Rig rig(SelectionMode::DecideOnRelease);
    OverlayView view(rig.shared, OverlayViewKind::Selection);
    // Super with the right button starts an ordinary selection drag. The empty origin leaves root
    // coordinates unchanged as global points.
    dispatch_gdk_event(view, button_event(GDK_BUTTON_PRESS, 3, 200, 750, GDK_MOD4_MASK).get(), {});
    dispatch_gdk_event(view, motion_event(400, 850, GDK_BUTTON3_MASK).get(), {});
    dispatch_gdk_event(view, button_event(GDK_BUTTON_RELEASE, 3, 400, 850, GDK_BUTTON3_MASK).get(), {});
    // In this mode Super does not keep the selection: the release decides at once and captures the
    // dragged rectangle, 400 - 200 by 850 - 750.
    EXPECT_EQ(rig.state().outcome, (OverlayOutcome { 200, 750, 200, 100, OverlayAction::Capture }));
}

}
}
