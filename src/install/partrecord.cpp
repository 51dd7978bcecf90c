#include "install/partrecord.h"

#include "app/atomicwrite.h"
#include "app/logging.h"
#include "install/pathguard.h"

#include <QDir>
#include <QFileInfo>

namespace orvel {

namespace {

const QString StateFolderName = QStringLiteral(".orvel");

// digest, tab, validator in base64 (it may hold any byte but a line end),
// tab, path relative to the install folder.
QByteArray lineOf(const QString &path, const PartRecord::Entry &entry)
{
    return entry.sha256.toLatin1() + '\t' + entry.validator.toBase64() + '\t' + path.toUtf8()
        + '\n';
}

} // namespace

PartRecord::~PartRecord()
{
    close();
}

QString PartRecord::recordPath() const
{
    return m_root + QLatin1Char('/') + StateFolderName + QLatin1Char('/') + fileName();
}

QString PartRecord::relativePath(const QString &destination) const
{
    if (m_root.isEmpty() || !destination.startsWith(m_root + QLatin1Char('/')))
        return QString();
    return destination.mid(m_root.size() + 1);
}

void PartRecord::open(const QString &installRoot)
{
    close();
    m_root = QDir::cleanPath(installRoot);
    m_entries.clear();
    m_appendFailed = false;
    QFile file(recordPath());
    if (pathguard::plainFileSize(recordPath()) < 0 || !file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    QByteArray kept;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 3)
            continue;
        const QString path = QString::fromUtf8(fields.at(2));
        const QString sha256 = QString::fromLatin1(fields.at(0));
        if (path.isEmpty() || sha256.size() != 64)
            continue;
        m_entries.insert(path, {sha256, QByteArray::fromBase64(fields.at(1))});
    }
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (pathguard::plainFileSize(m_root + QLatin1Char('/') + it.key() + QStringLiteral(".part"))
            < 0) {
            it = m_entries.erase(it);
        } else {
            kept += lineOf(it.key(), it.value());
            ++it;
        }
    }
    // Compacted, so that the record never outgrows the .part files it is about.
    if (kept.size() < QFileInfo(recordPath()).size()) {
        QString error;
        if (writeFileAtomically(recordPath(), kept, &error) != AtomicWrite::Written)
            qCWarning(lcDownload) << "Could not rewrite" << recordPath() << ":" << error;
    }
}

bool PartRecord::openForAppend()
{
    if (m_file)
        return true;
    if (m_appendFailed || m_root.isEmpty())
        return false;
    const QString folder = m_root + QLatin1Char('/') + StateFolderName;
    // Never through a link: the record stays inside the install folder.
    if (pathguard::isLink(folder) || !QDir().mkpath(folder)) {
        m_appendFailed = true;
        return false;
    }
    auto file = std::make_unique<QFile>(recordPath());
    bool linkRefused = false;
    QString error;
    if (!pathguard::openForWriting(*file, QIODevice::Append | QIODevice::Unbuffered, &linkRefused,
                                   &error)) {
        qCWarning(lcDownload) << "Could not open" << recordPath() << ":" << error;
        m_appendFailed = true;
        return false;
    }
    m_file = std::move(file);
    return true;
}

PartRecord::Entry PartRecord::find(const QString &destination) const
{
    return m_entries.value(relativePath(destination));
}

void PartRecord::note(const QString &destination, const QString &sha256,
                      const QByteArray &validator)
{
    const QString path = relativePath(destination);
    if (path.isEmpty() || path.contains(QLatin1Char('\n')))
        return;
    const Entry entry{sha256.toLower(), validator};
    const auto known = m_entries.constFind(path);
    if (known != m_entries.cend() && known->sha256 == entry.sha256
        && known->validator == entry.validator) {
        return;
    }
    m_entries.insert(path, entry);
    if (openForAppend())
        m_file->write(lineOf(path, entry));
}

void PartRecord::discard()
{
    close();
    m_entries.clear();
    if (!m_root.isEmpty() && pathguard::plainFileSize(recordPath()) >= 0)
        QFile::remove(recordPath());
}

void PartRecord::close()
{
    if (m_file)
        m_file->close();
    m_file.reset();
}

} // namespace orvel
