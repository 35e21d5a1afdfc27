#pragma once

#include <QIcon>
#include <QPixmap>

// The pictures of the main window's toolbar, drawn by the program.
namespace ToolIcons {

enum Picture {
    Archive = 0,
    ClearArchive,
    Settings,
    DoorControl,
    Help,
    Exit,
    // The archive viewer's toolbar.
    First,
    Prior,
    Next,
    Last,
    Filter,
    NoFilter,
    ClearKeys,
    ReportHtml,
    ReportXlsx,
    ReportOds
};

QIcon icon(Picture picture);

// The placeholders a door panel shows without a photo (a person's outline)
// and without a stop frame (a camera).
QPixmap photoPlaceholder();
QPixmap cameraPlaceholder();

} // namespace ToolIcons
