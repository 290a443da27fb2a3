#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace rar {

struct TreeProblem
{
    // Relative to the folder that was checked.
    std::string path;
    std::string problem;
};

// The last step of every extraction: walks the tree below `root` without following links and
// resolves every symbolic link as the kernel would from where it now lies. Whatever sequence
// of entries made them, a link that leads out of `root` (or through too many links to tell) is
// removed, and links that lead from a folder back into it or one of its ancestors are named:
// 7-Zip follows links and would walk such a tree without end.
std::vector<TreeProblem> checkExtractedTree(const std::filesystem::path& root);

} // namespace rar
