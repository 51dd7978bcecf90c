#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QFile;

namespace orvel {

// Streaming SHA-256 shared by downloads, verification and the publishing
// tool. Backed by libcrypto when the build found it (several times faster
// on processors with SHA extensions), by QCryptographicHash otherwise.
class Sha256Hasher
{
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher &) = delete;
    Sha256Hasher &operator=(const Sha256Hasher &) = delete;

    void addData(const char *data, qint64 length);
    // Finalises; 64 lower-case hexadecimal characters. Call reset() before
    // hashing anything else.
    QString hexDigest();
    void reset();

    static constexpr qint64 BlockSize = 1024 * 1024;

    // Called after each block with the bytes read so far; false stops the
    // read, and hashFile then returns an empty digest and no error.
    using BlockCallback = std::function<bool(qint64 bytesSoFar)>;

    // Reads in 1 MiB blocks. Empty on failure, with the reason in *error.
    static QString hashFile(const QString &path, qint64 *bytesRead = nullptr,
                            QString *error = nullptr, const BlockCallback &afterBlock = {});
    // The same over a file already open for reading, from where it stands.
    static QString hashFile(QFile &file, qint64 *bytesRead = nullptr, QString *error = nullptr,
                            const BlockCallback &afterBlock = {});

    // True when digest is expected, every character of it, whatever the case
    // of the letters; an empty expectation matches nothing.
    static bool matches(const QString &digest, const QString &expected);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace orvel
