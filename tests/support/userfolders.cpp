/*
 * Creates one folder per variable under root and only then exports its path, so a variable set
 * here names a folder that exists; the loop ends at the first folder that cannot be made.
 */
#include "support/userfolders.h"

#include <QDir>
#include <QFile>

namespace orvel::test {

bool useUserFoldersUnder(const QString &root)
{
    const QDir base(root);
    const struct
    {
        const char *variable;
        const char *folder;
    } folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_STATE_HOME", "state"},
    };
    for (const auto &entry : folders) {
        const QString path = base.filePath(QString::fromLatin1(entry.folder));
        if (!QDir().mkpath(path))
            return false;
        qputenv(entry.variable, QFile::encodeName(path));
    }
    return true;
}

} // namespace orvel::test
