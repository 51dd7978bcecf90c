#pragma once

#include <QWidget>

namespace orvel {

// Base of the launcher's pages. The main window calls pageShown() each time a
// page becomes the current one, so a page can refresh what it shows lazily.
class Page : public QWidget
{
    Q_OBJECT

public:
    explicit Page(QWidget *parent = nullptr);
    ~Page() override;

    virtual void pageShown();
};

} // namespace orvel
