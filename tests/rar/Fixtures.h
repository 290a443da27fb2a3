#pragma once

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace rartest {

inline std::filesystem::path fixture(const std::string& name)
{
    return std::filesystem::path(VESSARYN_TEST_DATA) / name;
}

// The names of a volume set: "NAME.part" with `count` volumes numbered in `width` digits.
inline std::vector<std::string> volumeNames(const std::string& stem, int count, int width)
{
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
        std::ostringstream name;
        name << stem << std::setw(width) << std::setfill('0') << i << ".rar";
        names.push_back(name.str());
    }
    return names;
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A name usable in a test's name: letters and digits only.
inline std::string testName(const std::string& text)
{
    std::string name;
    for (const char c : text) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

} // namespace rartest
