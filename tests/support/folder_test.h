// A test fixture with a fresh folder under /tmp for each test, and the few file operations its
// tests use to set up and read back what they find there. The folder and everything in it goes
// at the end, even after a test took its permissions away.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace rimo::test {

class FolderTest : public ::testing::Test {
 protected:
  // The folder is /tmp/<prefix>XXXXXX.
  explicit FolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    std::string name = "/tmp/" + prefix_ + "XXXXXX";
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    root_ = name;
  }
  void TearDown() override {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names in the folder, or in `folder` inside it.
  std::set<std::string> Listing(const std::string& folder = "") const {
    std::set<std::string> names;
    const std::string where = folder.empty() ? root_ : Path(folder);
    for (const auto& entry : std::filesystem::directory_iterator(where))
      names.insert(entry.path().filename().string());
    return names;
  }

  std::string root_;

 private:
  std::string prefix_;
};

}  // namespace rimo::test
