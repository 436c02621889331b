/*
 * Describes to a client which tools exist and what arguments they take, as JSON Schema values
 * built in memory. Small static helpers build the repeated pieces, annotation_schema supplies the
 * list shared by the two capture tools and annotate_media, and the outer tool_list gathers the
 * capture and display tools before appending those of gallery::tool_list. Nothing here runs a tool
 * or checks an argument: the server sends the result for tools/list and dispatches calls by name
 * on its own, so a name, bound or default changed here must be changed in the matching handler
 * too.
 */
#include "app/mcp/tools.hpp"

namespace velmox::mcp {

using json::Array;
using json::Object;
using json::Value;

// Both capture tools quote this text, so their accounts of the rect argument cannot drift apart.
static constexpr std::string_view rect_description = "Global-point rectangle as x,y,width,height; defaults to the main display. Use list_displays for bounds.";

// Without a required list every property is optional, and the keyword is left out rather than sent
// as an empty array. additionalProperties is false, so a misspelt argument such as "rects" fails
// validation against the schema instead of being quietly accepted.
static Value input_schema(Object properties, std::optional<Array> required = std::nullopt)
{
    Object schema { { "type", "object" }, { "properties", std::move(properties) }, { "additionalProperties", false } };
    if (required)
        schema.push_back({ "required", std::move(*required) });
    return schema;
}

static Value read_only_hints()
{
    return Object { { "openWorldHint", false }, { "readOnlyHint", true } };
}

// Builds one entry of the tool list. An entry made without read_only carries no annotations member
// at all, so a new tool that writes files should leave the flag at its default.
static Value tool(std::string_view name, std::string_view description, Value schema, bool read_only = false)
{
    Object tool { { "name", name }, { "description", description }, { "inputSchema", std::move(schema) } };
    if (read_only)
        tool.push_back({ "annotations", read_only_hints() });
    return tool;
}

// Both ends are allowed: 0 and 1 pass, 1.2 does not.
static Value fraction(std::optional<std::string_view> description = std::nullopt)
{
    Object schema { { "type", "number" }, { "minimum", 0 }, { "maximum", 1 } };
    if (description)
        schema.push_back({ "description", *description });
    return schema;
}

// The lower bound is exclusive, unlike that of fraction: with a maximum of 64, both 0.5 and 64
// pass while 0 and 64.5 fail.
static Value positive_up_to(int maximum)
{
    return Object { { "type", "number" }, { "exclusiveMinimum", 0 }, { "maximum", maximum } };
}

// An item must have kind, x and y, and the schema does not tie the other members to kind: an arrow
// without x2 still validates. Code that reads annotations cannot rely on this schema to catch such
// combinations.
Value annotation_schema()
{
    // The color pattern takes six or eight hex digits after an optional #, so 00B7FF and #00B7FF80
    // match but #0BF does not. start_seconds may be 0 while end_seconds must be above 0; nothing
    // here compares the two.
    Object properties {
        { "kind", Object { { "type", "string" }, { "enum", Array { "arrow", "line", "rectangle", "ellipse", "text", "number" } } } },
        { "x", fraction() },
        { "y", fraction() },
        { "x2", fraction("Arrow/line end x.") },
        { "y2", fraction("Arrow/line end y.") },
        { "width", positive_up_to(1) },
        { "height", positive_up_to(1) },
        { "text", Object { { "type", "string" }, { "maxLength", 2000 } } },
        { "number", Object { { "type", "integer" }, { "minimum", 1 }, { "maximum", 999 } } },
        { "color", Object { { "type", "string" }, { "pattern", "^#?[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?$" }, { "default", "#00B7FF" } } },
        { "stroke_width", positive_up_to(64) },
        { "font_size", positive_up_to(256) },
        { "start_seconds", Object { { "type", "number" }, { "minimum", 0 }, { "description", "Optional video-only start time." } } },
        { "end_seconds", Object { { "type", "number" }, { "exclusiveMinimum", 0 }, { "description", "Optional video-only end time." } } },
    };
    Object item { { "type", "object" }, { "properties", std::move(properties) }, { "required", Array { "kind", "x", "y" } },
        { "additionalProperties", false } };
    return Object { { "type", "array" }, { "description", "Headless annotations using normalized top-left coordinates from 0 to 1." },
        { "items", std::move(item) }, { "default", Array {} } };
}

Value tool_list()
{
    Array tools;
    tools.push_back(tool("capture_still",
        "Capture a screenshot and apply declarative annotations headlessly. Omit rect to capture the main display without UI. The original is "
        "saved in the local gallery.",
        input_schema({
            { "rect", Object { { "type", "string" }, { "description", rect_description } } },
            { "include_cursor", Object { { "type", "boolean" }, { "default", false } } },
            { "annotations", annotation_schema() },
            { "output_path", Object { { "type", "string" }, { "description", "Optional flattened PNG destination." } } },
        })));
    tools.push_back(tool("capture_video",
        "Record a screen region and burn declarative, optionally timed annotations into MP4 without UI. Omit rect to record the main display. "
        "The original is saved in the local gallery.",
        input_schema({
            { "rect", Object { { "type", "string" }, { "description", rect_description } } },
            { "duration_seconds", Object { { "type", "number" }, { "exclusiveMinimum", 0 }, { "maximum", 3600 }, { "default", 5 },
                                      { "description", "Recording length; defaults to five seconds so stdio never waits for terminal input." } } },
            { "fps", Object { { "type", "integer" }, { "minimum", 1 }, { "maximum", 120 }, { "default", 60 } } },
            { "include_cursor", Object { { "type", "boolean" }, { "default", true } } },
            { "capture_audio", Object { { "type", "boolean" }, { "default", false } } },
            { "annotations", annotation_schema() },
            { "output_path", Object { { "type", "string" }, { "description", "Optional flattened MP4 destination." } } },
        })));
    // This tool has no default source to fall back on, unlike the captures with their main
    // display, so input_path is listed as required.
    tools.push_back(tool("annotate_media",
        "Apply declarative annotations to an existing local PNG, MOV, or MP4 headlessly and return a flattened export.",
        input_schema(
            {
                { "input_path", Object { { "type", "string" } } },
                { "annotations", annotation_schema() },
                { "output_path",
                    Object { { "type", "string" }, { "description", "Optional flattened destination; defaults to a new file in the Velmox exports folder." } } },
            },
            Array { "input_path" })));
    tools.push_back(tool("list_displays",
        "List active displays with global-point bounds, backing scale, and rect strings ready for capture tools. The first display is the main "
        "display.",
        input_schema({}), true));
    // The qualifier matters: a plain tool_list() here would call this same function again. The
    // dereference relies on the gallery list being an array, whose entries are then moved out one
    // by one.
    auto gallery_tools = gallery::tool_list();
    for (auto& entry : *gallery_tools.as_array())
        tools.push_back(std::move(entry));
    return Object { { "tools", std::move(tools) } };
}

namespace gallery {

// Returns a bare array, not the object with a "tools" member that the outer tool_list returns,
// because that function merges these entries into its own list.
Value tool_list()
{
    auto const date = [] { return Object { { "type", "string" }, { "description", "Inclusive local calendar date, YYYY-MM-DD." } }; };
    Array tools;
    // list_gallery repeats the limit range of 1 to 100, the largest offset of 500 and the defaults
    // 20, 0 and false in its own code, so change them in both places.
    tools.push_back(tool("list_gallery",
        "Browse the local Velmox gallery or search capture titles, filenames, source metadata, tags, and already-indexed OCR text. Empty query "
        "returns newest first; text query returns relevance order. Paginates within the first 500 model search matches. Does not upload or "
        "delete media.",
        input_schema({
            { "query", Object { { "type", "string" }, { "default", "" } } },
            { "kind", Object { { "type", "string" }, { "enum", Array { "still", "video" } } } },
            { "application", Object { { "type", "string" }, { "description", "Case-insensitive exact source application name." } } },
            { "window_title", Object { { "type", "string" }, { "description", "Source window title fragment." } } },
            { "created_after", date() },
            { "created_before", date() },
            { "tags", Object { { "type", "array" }, { "items", Object { { "type", "string" } } }, { "description", "All tags must match." } } },
            { "favorite", Object { { "type", "boolean" }, { "default", false } } },
            { "limit", Object { { "type", "integer" }, { "minimum", 1 }, { "maximum", 100 }, { "default", 20 } } },
            { "offset", Object { { "type", "integer" }, { "minimum", 0 }, { "maximum", 500 }, { "default", 0 } } },
        }),
        true));
    // get_capture checks the 64 to 2048 range of max_pixels itself and holds its own defaults of
    // 960 and true, which must agree with the ones given here.
    tools.push_back(tool("get_capture",
        "Inspect a local gallery capture by ID from list_gallery. Returns metadata, the original local path, and an optional bounded PNG preview "
        "(poster frame for video). Originals are immutable; previews do not include editor annotations.",
        input_schema(
            {
                { "capture_id", Object { { "type", "string" }, { "minLength", 1 } } },
                { "include_preview", Object { { "type", "boolean" }, { "default", true } } },
                { "max_pixels", Object { { "type", "integer" }, { "minimum", 64 }, { "maximum", 2048 }, { "default", 960 },
                                    { "description", "Maximum preview dimension; never transfers the entire video." } } },
            },
            Array { "capture_id" }),
        true));
    return tools;
}

}

}
