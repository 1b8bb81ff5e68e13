/*
 * Loads the icon's PNG files from the program's embedded Qt resources.
 */
#include "viewer/app_icon.h"

QIcon TessellorIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) icon.addFile(QStringLiteral(":/icons/tessellor-%1.png").arg(size), QSize(size, size));
    return icon;
}
