#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QString>
#include <QtGlobal>

namespace orvel {
struct ManifestFile;
}

namespace orvel::test {

// Deterministic pseudo-random bytes: the same size and seed give the same data.
QByteArray randomBytes(qint64 size, quint32 seed);
// SHA-256 of data as 64 lower-case hexadecimal characters.
QString sha256Hex(const QByteArray &data);
// SHA-256 of a file's bytes, the same form; empty when it cannot be read.
QString sha256OfFile(const QString &path);
// Digests that come close to digest without being it, or being it in
// another case: "last digit" and "first digit" change one digit, "last digit
// missing" drops it, "one letter in upper case" and "upper case" change only
// the case. Empty for an unknown kind.
QString nearMiss(const QString &digest, const QString &kind);
// Writes data to path, creating missing parent folders; false on any failure.
bool writeFile(const QString &path, const QByteArray &data);
// The JSON object in a file; empty when it cannot be read or holds no
// object, and then *parsed (when given) is false.
QJsonObject readJsonFile(const QString &path, bool *parsed = nullptr);
// A manifest entry whose digest and size are those of content.
ManifestFile manifestFile(const QString &path, const QByteArray &content,
                          const QString &url = QString());
// The manifest paths of files, in order.
QStringList pathsOf(const QList<ManifestFile> &files);

} // namespace orvel::test
