/*
 * Points the home and XDG variables at subfolders of a temporary folder in the constructor, saving
 * the old values first, and restores them in the destructor; without a valid folder nothing is
 * changed.
 */
#include "support/temporaryhome.h"

#include <QDir>
#include <QFile>

namespace orvel::test {

namespace {

const char *const kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                  "XDG_STATE_HOME"};

} // namespace

TemporaryHome::TemporaryHome()
{
    if (!m_dir.isValid())
        return;
    const QDir home(m_dir.path());
    for (const char *name : kVariables) {
        m_saved.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        // HOME becomes the folder itself, the others lower-case subfolders, so XDG_DATA_HOME
        // points at xdg_data_home.
        const QString folder = qstrcmp(name, "HOME") == 0
            ? home.path()
            : home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(folder);
        qputenv(name, QFile::encodeName(folder));
    }
}

TemporaryHome::~TemporaryHome()
{
    for (const Saved &saved : std::as_const(m_saved)) {
        if (saved.set)
            qputenv(saved.name.constData(), saved.value);
        else
            qunsetenv(saved.name.constData());
    }
}

} // namespace orvel::test
