#pragma once
// Start-up completion of map switches that a previous life of the process
// left unfinished: every download marker in "map/downloading" stands for a
// zone whose map files were being downloaded. Its source folder is removed
// (the next pull downloads afresh), the marker goes, and the robot's
// current map is set to the zone.
#include "clients/client_types.h"

namespace qv::taskmanager {

// checkDownloadingFiles. Markers are taken in lexical order of their paths.
// A marker without a readable verification record, or whose record names a
// folder outside the data root, is logged and left for the next start-up;
// the others are still finished. Any other failure stops the clean-up
// ("Error walking path: %v").
void CheckDownloadingFiles(clients::RobotProxyClient& robot_proxy);

}  // namespace qv::taskmanager
