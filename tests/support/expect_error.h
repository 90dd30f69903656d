// Test helper: runs f and expects it to throw tovrel::Error of a kind with
// exactly the given full text. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/error.h"

namespace tovrel::testing {

inline void expectKind(ErrorKind kind, const std::string& text, const std::function<void()>& f) {
  try {
    f();
    ADD_FAILURE() << "no error, expected: " << text;
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), kind) << e.what();
    EXPECT_EQ(std::string(e.what()), text);
  }
}

}  // namespace tovrel::testing
