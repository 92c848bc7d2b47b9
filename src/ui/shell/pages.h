// The painters of the main window's regions, one per page or panel, built
// for one frame over the App and the UI's picture stores.
#pragma once

#include "ui/pages/page_context.h"
#include "ui/shell/main_window.h"

namespace ozo::ui {

MainWindowPieces main_window_pieces(const PageContext& ctx);

}  // namespace ozo::ui
