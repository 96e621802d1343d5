#pragma once
// The download of a zone's five map files from object storage into its
// source folder, under a download marker.
#include <string>

#include "absl/status/status.h"
#include "support/uuid.h"

namespace qv::taskmanager {

inline constexpr int kMapFileAttempts = 3;

// Object keys of the five files, from the zone information.
struct MapFileKeys {
  std::string map_pgm;       // InuseAddr
  std::string usemap_pgm;    // OriginalAddr
  std::string thumbnail;     // Thumbnail
  std::string map_pbstream;  // PBStreamAddr
  std::string map_yaml;      // MapYamlAddr
};

// The download marker of a zone information id, in "map/downloading".
std::string DownloadMarkerPath(const support::UUID& info_id);

// Makes the marker and `source`, which must not exist yet, downloads the
// five files at once (each up to 3 attempts; "usemap.pgm" and
// "map.pbstream" through "usemapbak.pgm" and "mapbak.pbstream", "map.yaml"
// rewritten), removes the marker and gives the first error. `source` must
// already be confined to the data root.
absl::Status DownloadMapFiles(const MapFileKeys& keys, const std::string& source, const support::UUID& info_id);

}  // namespace qv::taskmanager
