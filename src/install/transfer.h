#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <memory>

class QNetworkReply;

namespace orvel {

class InstallTree;

// One request of the download client, from the moment it goes out until its
// bytes are in the ".part". A slot that ends is reset by value, so that
// nothing of one request lingers into the next.
struct Transfer
{
    enum class Phase {
        Idle, // the slot is free
        Requested, // the request is out; no response headers yet
        Receiving, // headers are in; bytes go to the ".part"
    };

    Phase phase = Phase::Idle;
    quint64 ticket = 0; // its place in the commit queue
    QUrl url;
    QString destination;
    std::shared_ptr<const InstallTree> tree; // every file step goes through it
    QString relative; // destination, inside tree
    qint64 expectedSize = 0;
    QPointer<QNetworkReply> reply;
    std::unique_ptr<QFile> part;
    qint64 resumeFrom = 0;
    qint64 received = 0; // bytes of the file in the ".part", resumed ones included
    int status = 0;
    bool statusChecked = false;
    // The declared length ends the body exactly at the listed size.
    bool endsAtListedSize = false;
    bool overHttp11 = false; // a large file, kept off h2
    bool stalled = false;
    int freshConnections = 0; // reissued after no answer at all
    int refusedStreams = 0; // reissued after the host went away first
    QByteArray validator; // If-Range of a resume
    // The answer starts the .part afresh; the record learns of it just
    // before the first byte is written, off the path to the next request.
    bool recordPending = false;
    QByteArray answerValidator;
    QElapsedTimer sinceWrite;
    QElapsedTimer sinceData; // since the request, or the last bytes
    QElapsedTimer sinceRequest;
    // Which connections it may be on, and its place among the requests sent
    // there: a request sent later that is answered first shows that this
    // one was left behind by a connection going away.
    const void *network = nullptr;
    quint64 sent = 0;
    QElapsedTimer sinceOvertaken; // since a later request got its headers

    bool isActive() const { return phase != Phase::Idle; }
    QString partPath() const { return destination + QStringLiteral(".part"); }
    QString partRelative() const { return relative + QStringLiteral(".part"); }
    bool partOpen() const { return part && part->isOpen(); }
};

} // namespace orvel
