#pragma once

#include <QString>

namespace orvel::test {

// Points HOME and the XDG folders of this process at folders under root, so
// that the configuration, logs and default install folder of the code under
// test are this program's own. QStandardPaths' test mode gives every test
// program the same folder, which breaks when ctest runs them side by side.
// Call before the first configuration store or path lookup.
bool useUserFoldersUnder(const QString &root);

} // namespace orvel::test
