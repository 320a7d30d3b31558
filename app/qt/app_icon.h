// The application icon (resource 136) from the program's resources.
#pragma once
#include <QIcon>

QIcon AppIcon();
