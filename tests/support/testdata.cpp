/*
 * Helpers for building and checking test files: repeatable random content, SHA-256 digests as
 * lower-case hex, manifest entries derived from content, and small file and JSON routines.
 * manifestFile() takes digest and size from the same bytes, so an entry matches its content, while
 * nearMiss() spoils a digest for tests that expect a mismatch.
 */
#include "support/testdata.h"

#include "data/manifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace orvel::test {

// The same seed and size give the same bytes again. The buffer may start uninitialised because the
// loop overwrites all of it.
QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &c : data)
        c = char(generator.bounded(256));
    return data;
}

QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

ManifestFile manifestFile(const QString &path, const QByteArray &content, const QString &url)
{
    ManifestFile file;
    file.path = path;
    file.sha256 = sha256Hex(content);
    file.size = content.size();
    file.url = url;
    return file;
}

QString sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads from the open file directly, so large files need not fit in memory.
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Returns an altered digest: "last digit" turns "ab12" into "ab10" and "ab10" into "ab11". An
// empty digest or an unknown kind gives an empty string, as does asking for one upper-case letter
// when there are only digits.
QString nearMiss(const QString &digest, const QString &kind)
{
    const auto otherDigit = [](QChar c) {
        return c == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    };
    QString result = digest;
    if (digest.isEmpty())
        return QString();
    if (kind == QLatin1String("last digit")) {
        result.back() = otherDigit(result.back());
    } else if (kind == QLatin1String("first digit")) {
        result.front() = otherDigit(result.front());
    } else if (kind == QLatin1String("last digit missing")) {
        result.chop(1);
    } else if (kind == QLatin1String("one letter in upper case")) {
        // The last letter, so that a comparison of a leading part misses it.
        for (qsizetype i = result.size() - 1; i >= 0; --i) {
            if (result.at(i).isLetter()) {
                result[i] = result.at(i).toUpper();
                return result;
            }
        }
        return QString();
    } else if (kind == QLatin1String("upper case")) {
        result = result.toUpper();
    } else {
        return QString();
    }
    return result;
}

// Creates missing parent folders and replaces an existing file.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QJsonObject readJsonFile(const QString &path, bool *parsed)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (parsed)
            *parsed = false;
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (parsed)
        *parsed = error.error == QJsonParseError::NoError && document.isObject();
    return document.object();
}

QStringList pathsOf(const QList<ManifestFile> &files)
{
    QStringList paths;
    for (const ManifestFile &file : files)
        paths.append(file.path);
    return paths;
}

} // namespace orvel::test
