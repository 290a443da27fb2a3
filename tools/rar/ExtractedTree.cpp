#include "ExtractedTree.h"

#include "Descriptor.h"

#include <cerrno>
#include <climits>
#include <compare>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace rar {
namespace {

// The kernel's own limit (MAXSYMLINKS) on links followed while resolving one path.
constexpr int maxLinkHops = 40;

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct FolderId
{
    dev_t device = 0;
    ino_t inode = 0;
    // clang-tidy takes the 0 of the defaulted comparison for a null pointer.
    auto operator<=>(const FolderId&) const = default; // NOLINT(modernize-use-nullptr)
};

FolderId idOf(const struct stat& info)
{
    return {info.st_dev, info.st_ino};
}

std::optional<FolderId> idOf(int fd)
{
    struct stat info
    {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    return idOf(info);
}

std::optional<std::string> readLink(int folder, const std::string& name)
{
    std::string text(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(folder, name.c_str(), text.data(), text.size());
    if (length < 0 || static_cast<std::size_t>(length) >= text.size()) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Puts the components of `path` ahead of those still to be resolved, in order.
void prependComponents(std::deque<std::string>& pending, std::string_view path)
{
    std::deque<std::string> components;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        components.emplace_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    pending.insert(pending.begin(), components.begin(), components.end());
}

struct Resolution
{
    enum class Kind
    {
        // A file, a folder or nothing at all (a lookup that fails ends inside too).
        Inside,
        Outside,
        TooManyLinks,
        Unreadable,
    };
    Kind kind = Kind::Inside;
    // Set when the link leads to a folder.
    std::optional<FolderId> folder;
};

class TreeCheck
{
public:
    explicit TreeCheck(const std::filesystem::path& root) : rootPath_(root) {}

    std::vector<TreeProblem> run()
    {
        Descriptor root(::open(rootPath_.c_str(), folderFlags));
        const auto rootId = root.valid() ? idOf(root.get()) : std::nullopt;
        if (!rootId) {
            problems_.push_back({".", "cannot open the extracted folder to check it"});
            return std::move(problems_);
        }
        root_ = *rootId;
        if (walk(std::move(root))) {
            findCycles();
        }
        return std::move(problems_);
    }

private:
    // A link from one folder to another: a subfolder (no link path) or a symbolic link.
    struct Edge
    {
        FolderId to;
        std::string link;
    };

    struct Level
    {
        Descriptor fd;
        FolderId id;
        std::string path;
        std::vector<std::string> subfolders;
        std::size_t next = 0;
    };

    static std::string childPath(const std::string& folder, const std::string& name)
    {
        return folder.empty() ? name : folder + '/' + name;
    }

    // Depth first, holding a descriptor for the deepest folder only: a folder is left by its
    // own "..", which the walk checks is the folder it came from. Deep trees cannot run the
    // process out of descriptors.
    bool walk(Descriptor root)
    {
        std::vector<Level> levels;
        levels.push_back({std::move(root), root_, {}, {}, 0});
        if (!readFolder(levels.back())) {
            return false;
        }
        while (!levels.empty()) {
            Level& top = levels.back();
            if (top.next < top.subfolders.size()) {
                const std::string& name = top.subfolders[top.next++];
                Descriptor child(::openat(top.fd.get(), name.c_str(), folderFlags));
                const auto childId = child.valid() ? idOf(child.get()) : std::nullopt;
                if (!childId) {
                    problems_.push_back({childPath(top.path, name), "cannot open to check it"});
                    return false;
                }
                std::string path = childPath(top.path, name);
                top.fd.reset();
                levels.push_back({std::move(child), *childId, std::move(path), {}, 0});
                if (!readFolder(levels.back())) {
                    return false;
                }
                continue;
            }
            Descriptor done = std::move(top.fd);
            const std::string donePath = std::move(top.path);
            levels.pop_back();
            if (levels.empty()) {
                break;
            }
            Level& parent = levels.back();
            parent.fd = Descriptor(::openat(done.get(), "..", folderFlags));
            if (!parent.fd.valid() || idOf(parent.fd.get()) != parent.id) {
                problems_.push_back({donePath, "the tree changed while it was checked"});
                return false;
            }
        }
        return true;
    }

    // Lists the folder's subfolders and checks its links.
    bool readFolder(Level& level)
    {
        struct Closer
        {
            void operator()(DIR* dir) const noexcept { ::closedir(dir); }
        };
        std::vector<std::pair<std::string, struct stat>> entries;
        {
            Descriptor copy(::openat(level.fd.get(), ".", folderFlags));
            std::unique_ptr<DIR, Closer> dir(copy.valid() ? ::fdopendir(copy.get()) : nullptr);
            if (!dir) {
                problems_.push_back(
                    {level.path.empty() ? "." : level.path, "cannot read the folder to check it"});
                return false;
            }
            static_cast<void>(copy.release());
            while (const dirent* item = ::readdir(dir.get())) {
                const std::string_view name(item->d_name);
                if (name == "." || name == "..") {
                    continue;
                }
                struct stat info
                {};
                if (::fstatat(level.fd.get(), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    problems_.push_back(
                        {childPath(level.path, item->d_name), "cannot be examined to check it"});
                    return false;
                }
                entries.emplace_back(item->d_name, info);
            }
        }
        std::vector<Edge>& edges = edges_[level.id];
        for (const auto& [name, info] : entries) {
            if (S_ISDIR(info.st_mode)) {
                level.subfolders.push_back(name);
                edges.push_back({idOf(info), {}});
            } else if (S_ISLNK(info.st_mode)) {
                checkLink(level, name, edges);
            }
        }
        return true;
    }

    void checkLink(const Level& level, const std::string& name, std::vector<Edge>& edges)
    {
        const std::string path = childPath(level.path, name);
        const Resolution resolution = resolve(level.fd.get(), name);
        std::string_view problem;
        switch (resolution.kind) {
        case Resolution::Kind::Inside:
            if (resolution.folder) {
                edges.push_back({*resolution.folder, path});
            }
            return;
        case Resolution::Kind::Outside:
            problem = "symbolic link leads out of the destination folder";
            break;
        case Resolution::Kind::TooManyLinks:
            problem = "symbolic link passes through too many links to be followed";
            break;
        case Resolution::Kind::Unreadable:
            problem = "symbolic link cannot be followed to check where it leads";
            break;
        }
        // Removed, so that nothing that may use the folder afterwards is led out.
        if (::unlinkat(level.fd.get(), name.c_str(), 0) != 0) {
            problems_.push_back({path, "cannot remove the link"});
        }
        problems_.push_back({path, std::string(problem)});
    }

    // Follows the link `name` in `folder` component by component, links inside the tree
    // included, the way path lookup in the kernel does.
    Resolution resolve(int folder, const std::string& name)
    {
        using Kind = Resolution::Kind;
        Descriptor current(::openat(folder, ".", folderFlags));
        if (!current.valid()) {
            return {Kind::Unreadable, std::nullopt};
        }
        std::deque<std::string> pending{name};
        int hops = 0;
        while (!pending.empty()) {
            const std::string component = std::move(pending.front());
            pending.pop_front();
            if (component.empty() || component == ".") {
                continue;
            }
            if (component == "..") {
                const auto here = idOf(current.get());
                if (!here) {
                    return {Kind::Unreadable, std::nullopt};
                }
                if (*here == root_) {
                    return {Kind::Outside, std::nullopt};
                }
                current = Descriptor(::openat(current.get(), "..", folderFlags));
                if (!current.valid()) {
                    return {Kind::Unreadable, std::nullopt};
                }
                continue;
            }
            struct stat info
            {};
            if (::fstatat(current.get(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) {
                    return {Kind::Inside, std::nullopt};
                }
                return {Kind::Unreadable, std::nullopt};
            }
            if (S_ISLNK(info.st_mode)) {
                if (++hops > maxLinkHops) {
                    return {Kind::TooManyLinks, std::nullopt};
                }
                const auto text = readLink(current.get(), component);
                if (!text) {
                    return {Kind::Unreadable, std::nullopt};
                }
                if (text->starts_with('/')) {
                    return {Kind::Outside, std::nullopt};
                }
                prependComponents(pending, *text);
                continue;
            }
            if (!S_ISDIR(info.st_mode)) {
                // Nothing resolves below a file: the lookup ends here, inside.
                return {Kind::Inside, std::nullopt};
            }
            current = Descriptor(::openat(current.get(), component.c_str(), folderFlags));
            if (!current.valid()) {
                return {Kind::Unreadable, std::nullopt};
            }
        }
        return {Kind::Inside, idOf(current.get())};
    }

    // Folders and the links between them form a graph whose subfolder edges are a tree: any
    // cycle goes through a link that leads back to a folder on the current path.
    void findCycles()
    {
        enum class State
        {
            OnPath,
            Done,
        };
        std::map<FolderId, State> states;
        std::vector<std::pair<FolderId, std::size_t>> path{{root_, 0}};
        states[root_] = State::OnPath;
        while (!path.empty()) {
            auto& [folder, next] = path.back();
            const std::vector<Edge>& edges = edges_[folder];
            if (next == edges.size()) {
                states[folder] = State::Done;
                path.pop_back();
                continue;
            }
            const Edge& edge = edges[next++];
            const auto found = states.find(edge.to);
            if (found == states.end()) {
                states[edge.to] = State::OnPath;
                path.emplace_back(edge.to, 0);
            } else if (found->second == State::OnPath) {
                problems_.push_back(
                    {edge.link, "symbolic link leads back into a folder that holds it"});
            }
        }
    }

    std::filesystem::path rootPath_;
    FolderId root_;
    std::map<FolderId, std::vector<Edge>> edges_;
    std::vector<TreeProblem> problems_;
};

} // namespace

std::vector<TreeProblem> checkExtractedTree(const std::filesystem::path& root)
{
    return TreeCheck(root).run();
}

} // namespace rar
