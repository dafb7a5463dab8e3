// What the window tests print of Qt's messages on the offscreen platform.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <QString>
#include <QtGlobal>

// The offscreen platform's notes about what it cannot do are not the window's business.
inline void quiet_offscreen(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (message.startsWith(QStringLiteral("This plugin does not support"))) {
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg) {
        std::abort();
    }
}
