#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rar {

struct TreeProblem
{
    // Relative to the folder that was checked.
    std::string path;
    std::string problem;
};

// Bytes of file data and entries (files, folders and links), as a packer counts them.
struct TreeSize
{
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;

    friend bool operator==(const TreeSize&, const TreeSize&) = default;
};

struct TreeReport
{
    std::vector<TreeProblem> problems;
    // The tree as it lies, before anything is removed for being too large: every name an
    // entry, every file's data once however many names it has.
    TreeSize held;
    // What a walk that follows links reads, as 7-Zip's does when it packs the tree: every name
    // of a file and every link to one reads the file's data, every link to a folder all that
    // the folder holds, followed; a link that ends in nothing reads nothing. None when the
    // tree has a cycle or could not be walked. Saturates at the largest value.
    std::optional<TreeSize> followed;
};

// The last step of every extraction: walks the tree below `root` without following links and
// resolves every symbolic link as the kernel would from where it now lies. Whatever sequence
// of entries made them, a link that leads out of `root` (or through too many links to tell) is
// removed, and links that lead from a folder back into it or one of its ancestors are named:
// 7-Zip follows links and would walk such a tree without end. A tree whose links would make
// such a walk read far more than it holds is refused too, and loses its symbolic links and the
// further names of its hard-linked files.
TreeReport checkExtractedTree(const std::filesystem::path& root);

} // namespace rar
