#include "install/sha256hasher.h"

#include <QByteArray>
#include <QFile>

#ifdef ORVEL_HAVE_OPENSSL
#include <openssl/evp.h>
#else
#include <QCryptographicHash>
#endif

namespace orvel {

#ifdef ORVEL_HAVE_OPENSSL

struct Sha256Hasher::State
{
    EVP_MD_CTX *context = nullptr;
    bool finalised = false;

    State() : context(EVP_MD_CTX_new()) { start(); }
    ~State() { EVP_MD_CTX_free(context); }
    void start()
    {
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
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

QString Sha256Hasher::hashFile(const QString &path, qint64 *bytesRead, QString *error,
                               const BlockCallback &afterBlock)
{
    if (bytesRead)
        *bytesRead = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return QString();
    }
    QByteArray buffer(BlockSize, Qt::Uninitialized);
    Sha256Hasher hasher;
    qint64 total = 0;
    for (;;) {
        const qint64 got = file.read(buffer.data(), BlockSize);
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
    }
    return hasher.hexDigest();
}

bool Sha256Hasher::matches(const QString &digest, const QString &expected)
{
    return !expected.isEmpty() && digest.compare(expected, Qt::CaseInsensitive) == 0;
}

} // namespace orvel
