// A folder name of its own under the system's temporary folder, for one test.
// ctest runs every test as a process of its own, several at once: a name made
// only of gtest's seed (the time in milliseconds) and an address was the same
// for two tests of one fixture started in the same millisecond, and one test
// removed the folder the other was writing in.
#pragma once

#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

inline std::filesystem::path scratch_dir(const std::string& prefix) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = prefix;
    if (test != nullptr) name += std::string(test->test_suite_name()) + "-" + test->name() + "-";
    name += std::to_string(std::random_device{}());
    return std::filesystem::temp_directory_path() / name;
}
