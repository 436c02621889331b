/*
 * Turns lists of events into calls on the overlay's views, so that a test can write a gesture as
 * data. Small builders make the steps, and play sends them in order to a selection view and a
 * toolbar view that work on the same shared state. That state stays in the rig, so a later call to
 * play carries on where the last one ended.
 */
#pragma once

#include "overlay/selection.hpp"
#include "overlay/view.hpp"
#include "rig.hpp"

#include <vector>

// Gestures written as scripts of events in global points.
namespace velmox_overlay::test {

using view::Key;
using view::Modifiers;
using ToolbarButtonKind = selection::ToolbarButtonKind;

inline constexpr Modifiers plain {};
inline constexpr Modifiers shift { .shift = true };
inline constexpr Modifiers ctrl { .control = true };
inline constexpr Modifiers opt { .option = true };
inline constexpr Modifiers cmd { .command = true };

// One type serves all kinds of step: mouse steps use the point and modifiers, KeyDown the key and
// modifiers, Button the button kind. The other fields keep their defaults.
struct Step {
    enum class Kind { Down, Drag, Up, RightDown, RightDrag, RightUp, Move, KeyDown, Button } kind;
    Point at {};
    Modifiers modifiers {};
    Key key = Key::Other;
    ToolbarButtonKind button = ToolbarButtonKind::Cancel;
};

inline Step down(double x, double y, Modifiers m = plain) { return { Step::Kind::Down, { x, y }, m }; }
inline Step drag(double x, double y, Modifiers m = plain) { return { Step::Kind::Drag, { x, y }, m }; }
inline Step up(double x, double y, Modifiers m = plain) { return { Step::Kind::Up, { x, y }, m }; }
inline Step right_down(double x, double y, Modifiers m = plain) { return { Step::Kind::RightDown, { x, y }, m }; }
inline Step right_drag(double x, double y, Modifiers m = plain) { return { Step::Kind::RightDrag, { x, y }, m }; }
inline Step right_up(double x, double y, Modifiers m = plain) { return { Step::Kind::RightUp, { x, y }, m }; }
inline Step move(double x, double y) { return { Step::Kind::Move, { x, y } }; }
inline Step key(Key k, Modifiers m = plain) { return { Step::Kind::KeyDown, {}, m, k }; }
// A click on the middle of a toolbar button, wherever the toolbar is at that moment.
inline Step button(ToolbarButtonKind kind) { return { Step::Kind::Button, {}, {}, Key::Other, kind }; }

// Three windows, front first: one on the first display, one across both displays, one small.
inline std::vector<SnapTarget> three_windows()
{
    // The order counts: tests name these windows by index, 0 being the front one, as well as by
    // id.
    return {
        { "Notes", "Todo", { 100, 100, 800, 600 }, 11 },
        { "Browser", "Docs", { 1800, 200, 400, 300 }, 12 },
        { "Terminal", "sh", { 1000, 700, 300, 200 }, 13 },
    };
}

inline Point button_centre(state::OverlayState const& s, ToolbarButtonKind kind)
{
    // This point lies outside the toolbars in these tests, so a press on a missing button hits
    // nothing.
    if (!s.toolbar)
        return { -1, -1 };
    auto list = selection::buttons(s.recording, s.camera);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Buttons are 44 points wide after a margin of 4. With the toolbar at (142, 856), the
        // seventh button has i = 6, so its centre is 142 + 4 + 264 + 22 = 432 across and 876 down.
        if (list[i].kind == kind)
            return { s.toolbar->x + 4 + 44 * double(i) + 22, s.toolbar->y + 20 };
    }
    return { -1, -1 };
}

inline void play(Rig& rig, std::vector<Step> const& steps)
{
    // The views are new on each call, yet a drag begun in one call can be released in the next,
    // because the drag is kept in the shared state.
    view::OverlayView selection_view(rig.shared, view::OverlayViewKind::Selection);
    view::OverlayView toolbar_view(rig.shared, view::OverlayViewKind::Toolbar);
    for (auto const& step : steps) {
        view::MouseEvent event { step.at, step.modifiers };
        switch (step.kind) {
        case Step::Kind::Down:
            selection_view.mouse_down(event);
            break;
        case Step::Kind::Drag:
            selection_view.mouse_dragged(event);
            break;
        case Step::Kind::Up:
            selection_view.mouse_up(event);
            break;
        case Step::Kind::RightDown:
            selection_view.right_mouse_down(event);
            break;
        case Step::Kind::RightDrag:
            selection_view.right_mouse_dragged(event);
            break;
        case Step::Kind::RightUp:
            selection_view.right_mouse_up(event);
            break;
        case Step::Kind::Move:
            selection_view.mouse_moved(event);
            break;
        case Step::Kind::KeyDown:
            selection_view.key_down({ step.key, step.modifiers });
            break;
        case Step::Kind::Button:
            // The point is worked out only now, since earlier steps may have moved, narrowed or
            // removed the toolbar.
            toolbar_view.mouse_down({ button_centre(rig.state(), step.button), {} });
            break;
        }
    }
}

}
