#include "install/sha256hasher.h"

#include <QByteArray>
#include <QFile>

#ifdef ORVEL_HAVE_OPENSSL
#include <openssl/evp.h>
#else
#include <QCryptographicHash>
#endif

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvel {

#ifdef ORVEL_HAVE_OPENSSL

namespace {

// Fetched once: handing EVP_sha256() to every init makes libcrypto look the
// implementation up again, under a lock, for each file of a job.
const EVP_MD *sha256Digest()
{
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    static const EVP_MD *const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched)
        return fetched;
#endif
    return EVP_sha256();
}

} // namespace

struct Sha256Hasher::State
{
    EVP_MD_CTX *context = nullptr;
    bool finalised = false;

    State() : context(EVP_MD_CTX_new()) { start(); }
    ~State() { EVP_MD_CTX_free(context); }
    void start()
    {
        EVP_DigestInit_ex(context, sha256Digest(), nullptr);
        finalised = false;
    }
};

Sha256Hasher::Sha256Hasher() : m_state(std::make_unique<State>()) {}

void Sha256Hasher::addData(const char *data, qint64 length)
{
    if (length <= 0 || m_state->finalised)
        return;
    EVP_DigestUpdate(m_state->context, data, static_cast<size_t>(length));
}

QString Sha256Hasher::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (m_state->finalised)
        return QString();
    EVP_DigestFinal_ex(m_state->context, digest, &size);
    m_state->finalised = true;
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex());
}

void Sha256Hasher::reset()
{
    m_state->start();
}

#else

struct Sha256Hasher::State
{
    QCryptographicHash hash{QCryptographicHash::Sha256};
    bool finalised = false;
};

Sha256Hasher::Sha256Hasher() : m_state(std::make_unique<State>()) {}

void Sha256Hasher::addData(const char *data, qint64 length)
{
    if (length <= 0 || m_state->finalised)
        return;
    m_state->hash.addData(QByteArrayView(data, length));
}

QString Sha256Hasher::hexDigest()
{
    if (m_state->finalised)
        return QString();
    m_state->finalised = true;
    return QString::fromLatin1(m_state->hash.result().toHex());
}

void Sha256Hasher::reset()
{
    m_state->hash.reset();
    m_state->finalised = false;
}

#endif

Sha256Hasher::~Sha256Hasher() = default;

namespace {

// A job hashes thousands of small files: plain system calls where there are
// any, without the stats and buffers of a QFile.
class BlockReader
{
public:
    explicit BlockReader(const QString &path)
#ifdef Q_OS_UNIX
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)), m_owned(true)
    {
        if (m_fd < 0)
            m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
    // Reads an open file from where it stands; it stays open.
    explicit BlockReader(QFile &file) : m_fd(file.handle()), m_owned(false)
    {
        if (m_fd < 0)
            m_error = QStringLiteral("the file is not open");
    }
    ~BlockReader()
    {
        if (m_owned && m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    // The last read met the end of the file: no need to ask again.
    bool atEnd() const { return m_atEnd; }
    // Fills as much of the block as the file still holds; 0 at the end.
    qint64 read(char *data, qint64 size)
    {
        qint64 got = 0;
        while (got < size) {
            const ssize_t n = ::read(m_fd, data + got, size_t(size - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_error = QString::fromLocal8Bit(std::strerror(errno));
                return -1;
            }
            if (n == 0) {
                m_atEnd = true;
                break;
            }
            got += n;
        }
        return got;
    }
#else
        : m_own(path), m_file(&m_own)
    {
        if (!m_own.open(QIODevice::ReadOnly))
            m_error = m_own.errorString();
    }
    explicit BlockReader(QFile &file) : m_file(&file)
    {
        if (!file.isOpen())
            m_error = QStringLiteral("the file is not open");
    }
    bool isOpen() const { return m_file->isOpen(); }
    bool atEnd() const { return false; } // known once a read returns nothing
    qint64 read(char *data, qint64 size)
    {
        const qint64 got = m_file->read(data, size);
        if (got < 0)
            m_error = m_file->errorString();
        return got;
    }
#endif
    QString errorString() const { return m_error; }

private:
#ifdef Q_OS_UNIX
    int m_fd = -1;
    bool m_owned = true;
    bool m_atEnd = false;
#else
    QFile m_own;
    QFile *m_file = nullptr;
#endif
    QString m_error;
};

QString hashBlocks(BlockReader &file, qint64 *bytesRead, QString *error,
                   const Sha256Hasher::BlockCallback &afterBlock)
{
    if (bytesRead)
        *bytesRead = 0;
    if (!file.isOpen()) {
        if (error)
            *error = file.errorString();
        return QString();
    }
    QByteArray buffer(Sha256Hasher::BlockSize, Qt::Uninitialized);
    Sha256Hasher hasher;
    qint64 total = 0;
    for (;;) {
        const qint64 got = file.read(buffer.data(), Sha256Hasher::BlockSize);
        if (got < 0) {
            if (error)
                *error = file.errorString();
            return QString();
        }
        if (got == 0)
            break;
        hasher.addData(buffer.constData(), got);
        total += got;
        if (bytesRead)
            *bytesRead = total;
        if (afterBlock && !afterBlock(total))
            return QString();
        if (file.atEnd())
            break;
    }
    return hasher.hexDigest();
}

} // namespace

QString Sha256Hasher::hashFile(const QString &path, qint64 *bytesRead, QString *error,
                               const BlockCallback &afterBlock)
{
    BlockReader file(path);
    return hashBlocks(file, bytesRead, error, afterBlock);
}

QString Sha256Hasher::hashFile(QFile &file, qint64 *bytesRead, QString *error,
                               const BlockCallback &afterBlock)
{
    BlockReader reader(file);
    return hashBlocks(reader, bytesRead, error, afterBlock);
}

bool Sha256Hasher::matches(const QString &digest, const QString &expected)
{
    return !expected.isEmpty() && digest.compare(expected, Qt::CaseInsensitive) == 0;
}

} // namespace orvel
