#pragma once

#include <QIcon>

// The pictures of the main window's toolbar, drawn by the program.
namespace ToolIcons {

enum Picture { Archive = 0, ClearArchive, Settings, DoorControl, Help, Exit };

QIcon icon(Picture picture);

} // namespace ToolIcons
