#pragma once

// Test-only helper shared by the programs of this folder; each includes
// "moc_urlsink.cpp" once.

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace orvel::test {

// Takes the URLs that QDesktopServices::openUrl is given for some schemes
// while it exists, instead of starting a browser or a file manager.
class UrlSink : public QObject
{
    Q_OBJECT

public:
    explicit UrlSink(const QStringList &schemes)
        : m_schemes(schemes)
    {
        for (const QString &scheme : m_schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }

    ~UrlSink() override
    {
        for (const QString &scheme : m_schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }

private:
    QStringList m_schemes;
};

} // namespace orvel::test
