#pragma once

#include <QMetaType>

namespace orvel {

// The launcher's pages; the value is both the page stack index and the
// title-bar tab index.
enum NavPage {
    Home = 0,
    News = 1,
    Community = 2,
    Settings = 3,
};

} // namespace orvel

Q_DECLARE_METATYPE(orvel::NavPage)
