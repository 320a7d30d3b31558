#include "app/qt/app_icon.h"

// The icons live in a static library: its resources are registered by hand,
// once, before the first use.
static void RegisterIconResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(vexlo);
        return true;
    }();
    (void)registered;
}

QIcon AppIcon()
{
    RegisterIconResources();
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/vexlo/vexlo-%1.png").arg(size), QSize(size, size));
    return icon;
}
