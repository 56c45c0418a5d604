// A fresh folder per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace formats_test {

// Gives each test its own folder under the system temporary folder, named with a random number,
// plus helpers to write, read and count files in it.
class TestDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    dir_ = std::filesystem::temp_directory_path() / ("formats_test_" + std::to_string(seed()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path file(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, closing the file before its
    // path is handed to the code under test.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }
  std::filesystem::path dir_;
};

}  // namespace formats_test
