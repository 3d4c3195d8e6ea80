// Captures the helper's stage lines for a test: points the progress writers at a temporary file
// for the life of the object, then back.
#pragma once

#include <cstdio>
#include <string>

#include "progress/progress.h"

namespace knt::test {

class StageCapture {
 public:
  StageCapture() : file_(std::tmpfile()) { previous_ = lumivane_lib::progress::redirect_output(file_); }
  ~StageCapture() {
    lumivane_lib::progress::redirect_output(previous_);
    std::fclose(file_);
  }
  StageCapture(const StageCapture&) = delete;
  StageCapture& operator=(const StageCapture&) = delete;

  // Every line written so far ("S\t4\t0\n...").
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) out += static_cast<char>(c);
    return out;
  }

 private:
  std::FILE* file_;
  std::FILE* previous_ = nullptr;
};

}  // namespace knt::test
