#pragma once
// The edit controller's tools: Edit PDF's and Prepare Form's field tools. Add Text and the
// Text Field tool are different tools; the field tools' names are in FIELD_TOOLS.

namespace vivuruzoriz {

enum class EditTool {
    ADD_TEXT,
    ERASE,
    PLACE_IMAGE,
    // Prepare Form's field tools.
    TEXT_FIELD,
    CHECKBOX_FIELD,
    RADIO_FIELD,
    LIST_FIELD,
    COMBO_FIELD,
    BUTTON_FIELD,
    IMAGE_FIELD,
    DATE_FIELD,
    SIGNATURE_FIELD,
};

}  // namespace vivuruzoriz
