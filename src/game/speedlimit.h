#pragma once

class QObject;

namespace orvel {

class ConfigManager;
class DownloadManager;

namespace speedlimit {

// Keeps the download's speed limit at its setting from now on, a job under
// way included, for as long as context lives.
void follow(ConfigManager *config, DownloadManager *download, QObject *context);

} // namespace speedlimit

} // namespace orvel
