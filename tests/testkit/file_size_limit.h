#pragma once
// Lowers the process's file-size limit while it lives, so that a write past
// `bytes` fails as on a full disk (EFBIG), and puts the old limit back.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "support/file_io.h"

namespace qv::testkit {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    support::IgnoreFileSizeSignal();
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
};

}  // namespace qv::testkit
