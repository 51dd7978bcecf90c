#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

namespace orvel::test {

// Points HOME and the XDG base folders at a fresh temporary folder until it
// is destroyed, so that nothing a test saves lands in the real home folder
// or is shared with another test program running at the same time. Create
// it before the first QStandardPaths lookup of the test.
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome &) = delete;
    TemporaryHome &operator=(const TemporaryHome &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

private:
    struct Saved
    {
        QByteArray name;
        bool set = false;
        QByteArray value;
    };
    QTemporaryDir m_dir;
    QList<Saved> m_saved;
};

} // namespace orvel::test
