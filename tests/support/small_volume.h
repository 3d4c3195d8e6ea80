// A small tmpfs mounted over a folder for the life of the object, so that a test can fill a
// disk for real. Mounting needs the privilege to mount; without it `mounted()` is false and the
// test skips itself.
#pragma once

#include <cstdint>
#include <filesystem>

namespace knt::test {

class SmallVolume {
 public:
  SmallVolume(const std::filesystem::path& folder, uint64_t bytes);
  ~SmallVolume();
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace knt::test
