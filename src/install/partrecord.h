#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>

#include <memory>

namespace orvel {

class InstallTree;

// Which build each ".part" of an install folder was started for: the digest
// it is meant to reach and the host's validator (entity tag or date) of the
// answer that started it. A ".part" of another digest is another build's
// bytes and starts over; the validator goes out as If-Range with a resume.
// Kept as lines appended to "<root>/.orvel/parts" (the last line of a path
// wins), so that noting a file costs one small write.
class PartRecord
{
public:
    struct Entry
    {
        QString sha256;
        QByteArray validator;
    };

    PartRecord() = default;
    ~PartRecord();
    PartRecord(const PartRecord &) = delete;
    PartRecord &operator=(const PartRecord &) = delete;

    // Reads the record of tree's install folder and keeps only the lines
    // whose ".part" is still there. Every file step goes through tree.
    void open(const std::shared_ptr<const InstallTree> &tree);
    // Every ".part" of the record is gone: the record goes too.
    void discard();
    void close();

    Entry find(const QString &destination) const;
    void note(const QString &destination, const QString &sha256, const QByteArray &validator);

    static QString fileName() { return QStringLiteral("parts"); }

private:
    static QString recordPath();
    bool openForAppend();

    std::shared_ptr<const InstallTree> m_tree;
    QHash<QString, Entry> m_entries;
    std::unique_ptr<QFile> m_file;
    bool m_appendFailed = false;
};

} // namespace orvel
