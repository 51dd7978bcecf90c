#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

namespace orvel {

// The launcher's settings and remembered state, kept in launcher.json and
// reached by dotted keys ("window.width"). Changes reach the disk 400 ms after
// the last of a burst. Owned by the application object; GUI thread only.
class ConfigManager : public QObject
{
    Q_OBJECT

public:
    explicit ConfigManager(QObject *parent = nullptr);
    ~ConfigManager() override;

    static QJsonObject defaults();

    void load();
    bool save();

    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    bool boolValue(const QString &key, bool defaultValue) const;
    int intValue(const QString &key, int defaultValue) const;
    QString stringValue(const QString &key, const QString &defaultValue = QString()) const;
    void setValue(const QString &key, const QVariant &value);

    void resetToDefaults();

    QString path() const { return m_path; }
    // The whole document as it stands in memory.
    QJsonObject document() const { return m_document; }
    bool hasPendingSave() const { return m_saveTimer.isActive(); }

signals:
    void changed(const QString &key, const QVariant &value);
    void reset();

private:
    QString setAsidePath() const;

    QJsonObject m_document;
    QTimer m_saveTimer;
    QString m_path;
    // Set when the file could not be read, or a damaged one could not be
    // moved aside: it is never overwritten, so nothing is saved for the rest
    // of the run.
    bool m_keepUnreadFile = false;
};

} // namespace orvel
