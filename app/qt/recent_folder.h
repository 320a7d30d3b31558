// The folders the file dialogs open in: the folder of the last image loaded
// and of the last log saved, kept between runs in the user's settings
// ($XDG_CONFIG_HOME/vexlo/vexlo.conf).
#pragma once
#include "app/dialog_host.h"

#include <QString>

#include <string>

using dlg::RecentFolder;

// The remembered folder; empty when none is remembered or it is gone.
QString LastFolder(RecentFolder kind);
// Remembers the folder that holds `filePath`.
void RememberFolderOf(RecentFolder kind, const std::string& filePath);
