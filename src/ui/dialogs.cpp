/*
 * Maps each BoxKind to its fixed name, with "info" for values outside the enumerators.
 */
#include "ui/dialogs.hpp"

namespace ui {

const char* box_kind_name(BoxKind kind) {
    switch (kind) {
    case BoxKind::info: return "info";
    case BoxKind::warning: return "warning";
    case BoxKind::error: return "error";
    }
    return "info";
}

} // namespace ui
