#pragma once
// A fresh working folder for one test: made empty under the temporary folder (named after the prefix, the
// process and the test) and entered when the object is made; the previous working folder is restored and the
// folder removed when it goes. Fixtures hold it as their first member, so it is entered before SetUp and left
// after TearDown and every other member.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

struct TestWorkFolder {
    std::filesystem::path dir, previous;
    explicit TestWorkFolder(const std::string& prefix)
    {
        previous = std::filesystem::current_path();
        // A parameterised test's name holds a "/": one folder, not a folder inside another left behind.
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '_');
        dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + "_" + test);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    ~TestWorkFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous, ignored);
        std::filesystem::remove_all(dir, ignored);
    }
    // The program's "resources/" linked into the folder: fonts and pictures load from there, as in the program.
    void linkResources() const
    {
        std::error_code ignored;
        std::filesystem::create_directory_symlink(std::filesystem::path(KELM_SOURCE_DIR) / "resources",
                                                  dir / "resources", ignored);
    }
    // The program's three fonts linked into the folder's "resources/font"; false when one of them is missing.
    bool linkFonts() const
    {
        const std::filesystem::path src = std::filesystem::path(KELM_SOURCE_DIR) / "resources" / "font";
        std::filesystem::create_directories(dir / "resources" / "font");
        for (const char* f : {"Roboto-Regular.ttf", "Roboto-Bold.ttf", "forkawesome-webfont.ttf"}) {
            if (!std::filesystem::exists(src / f))
                return false;
            std::filesystem::create_symlink(src / f, dir / "resources" / "font" / f);
        }
        return true;
    }
    TestWorkFolder(const TestWorkFolder&) = delete;
    TestWorkFolder& operator=(const TestWorkFolder&) = delete;
};
