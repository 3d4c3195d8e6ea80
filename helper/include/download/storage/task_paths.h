// The four Windows paths of one download target: the file, the hidden cache folder beside it,
// and the part file and resume sidecar named by the target's cache key.
#pragma once

#include <string>

namespace lumivane_lib::download {

struct TaskPaths {
  std::string final_path;     // save_dir\file_name
  std::string cache_dir;      // save_dir\.download-cache
  std::string part_path;      // cache_dir\<key>.part
  std::string metadata_path;  // cache_dir\<key>.dat
};

}  // namespace lumivane_lib::download
