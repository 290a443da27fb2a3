#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A fresh folder that is removed with everything in it, read-only folders included (some
// archives extract folders without write permission, and tests make them on purpose). Standard
// C++ only, so that suites without Qt can use it too.
class TempDir
{
public:
    TempDir()
    {
        const std::filesystem::path base =
            std::filesystem::absolute(std::filesystem::temp_directory_path());
        std::string pattern = (base / "vessaryn-test-XXXXXX").lexically_normal().string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code error;
        makeWritable(path_);
        std::filesystem::remove_all(path_, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    static void makeWritable(const std::filesystem::path& folder)
    {
        std::error_code error;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        for (std::filesystem::recursive_directory_iterator it(folder, error), end; it != end;
             it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
            }
        }
    }

    std::filesystem::path path_;
};
