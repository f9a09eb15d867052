#pragma once
// What the page view's draw tool draws, and so what kind of shape it reports. The owners of
// the tools pick the kind and read it back with the shape; it is never stored or shown.
namespace vivuruzoriz {

enum class DrawKind {
    RECT,
    ELLIPSE,
    TEXTBOX,   // a rectangle with a dashed preview and the text cursor
    BOX,       // a rubber band: an area picked for something else
    LINE,
    ARROW,
    INK,
    CALLOUT,
    POINT,     // a click
    POLYLINE,
    POLYGON,
    TEXT,      // words selected by dragging over them
    PLACE,     // where a picture goes: its ghost follows the pointer
};

}  // namespace vivuruzoriz
