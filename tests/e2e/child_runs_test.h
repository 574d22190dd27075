// A test whose host runs are child processes of this test program against the demo node kept in
// this process; the runs share one fresh base directory, removed when the test passes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "node_setup.h"
#include "tools/devnode/dev_node.h"

namespace pc::e2e {

class ChildRunsTest : public ::testing::Test {
 protected:
  explicit ChildRunsTest(std::string basePrefix) : basePrefix_(std::move(basePrefix)) {}
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(node.Start(&err)) << err;
    ASSERT_TRUE(PrepareNode(node, &err)) << err;
    base = std::filesystem::temp_directory_path() / (basePrefix_ + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
  }
  void TearDown() override {
    node.Stop();
    std::error_code ignored;
    if (!HasFailure()) std::filesystem::remove_all(base, ignored);
  }

  devnode::DevNode node{NodeOptions()};
  std::filesystem::path base;

 private:
  std::string basePrefix_;
};

}  // namespace pc::e2e
