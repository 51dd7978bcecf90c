/*
 * Ties each unfinished ".part" file to a digest and a validator, in a text file below the install
 * folder. open loads the lines into m_entries and drops those whose ".part" is gone; find answers
 * from memory, and note appends a line when an entry changes. A later line for a path replaces an
 * earlier one on loading, so appending is enough to update.
 */
#include "install/partrecord.h"

#include "app/logging.h"
#include "install/installtree.h"

namespace orvel {

namespace {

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

QString PartRecord::recordPath()
{
    return QStringLiteral(".orvel/") + fileName();
}

void PartRecord::open(const std::shared_ptr<const InstallTree> &tree)
{
    // Must come before the rewrite below, which puts a new file in the record's place: a handle
    // still open could go on writing to the old one.
    close();
    m_tree = tree;
    m_entries.clear();
    m_appendFailed = false;
    const qint64 size = m_tree->plainFileSize(recordPath());
    QFile file;
    if (size < 0 || !m_tree->openForReading(file, recordPath()))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        // Also drops the empty piece after the last line end and a line cut short.
        if (fields.size() != 3)
            continue;
        const QString path = QString::fromUtf8(fields.at(2));
        const QString sha256 = QString::fromLatin1(fields.at(0));
        if (path.isEmpty() || sha256.size() != 64)
            continue;
        m_entries.insert(path, {sha256, QByteArray::fromBase64(fields.at(1))});
    }
    QByteArray kept;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (m_tree->plainFileSize(it.key() + QStringLiteral(".part")) < 0) {
            it = m_entries.erase(it);
        } else {
            kept += lineOf(it.key(), it.value());
            ++it;
        }
    }
    // Compacted, so that the record never outgrows the .part files it is about.
    TreeError error;
    // The record shrinks when entries were dropped or a path had several lines.
    if (kept.size() < size && !m_tree->writeAtomically(recordPath(), kept, &error))
        qCWarning(lcDownload) << "Could not rewrite the .part record:" << InstallTree::describe(error);
}

bool PartRecord::openForAppend()
{
    if (m_file)
        return true;
    // After one failure there are no more attempts or warnings until the next open; entries still
    // live in memory.
    if (m_appendFailed || !m_tree)
        return false;
    auto file = std::make_unique<QFile>();
    TreeError error;
    // Never through a link: the record stays inside the install folder.
    if (!m_tree->openForWriting(*file, recordPath(), QIODevice::Append | QIODevice::Unbuffered,
                                true, &error)) {
        qCWarning(lcDownload) << "Could not open the .part record:" << InstallTree::describe(error);
        m_appendFailed = true;
        return false;
    }
    m_file = std::move(file);
    return true;
}

PartRecord::Entry PartRecord::find(const QString &destination) const
{
    // A destination outside the root gives an empty key, which is never stored, so the result is
    // an empty Entry.
    return m_tree ? m_entries.value(m_tree->relativePath(destination)) : Entry();
}

void PartRecord::note(const QString &destination, const QString &sha256,
                      const QByteArray &validator)
{
    const QString path = m_tree ? m_tree->relativePath(destination) : QString();
    // A line end in the path would split its record line in two.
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
    // Closed first, since Windows may refuse to remove an open file.
    close();
    m_entries.clear();
    if (m_tree)
        m_tree->remove(recordPath(), true);
}

void PartRecord::close()
{
    if (m_file)
        m_file->close();
    m_file.reset();
}

} // namespace orvel
