#include "ExtractedTree.h"

#include "AmplificationBound.h"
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
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace rar {
namespace {

// The kernel's own limit (MAXSYMLINKS) on links followed while resolving one path.
constexpr int maxLinkHops = 40;

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

TreeSize& operator+=(TreeSize& total, const TreeSize& part)
{
    total.bytes = saturatingPlus(total.bytes, part.bytes);
    total.entries = saturatingPlus(total.entries, part.entries);
    return total;
}

bool followingReadsTooMuch(const TreeSize& followed, const TreeSize& held)
{
    return exceedsBound(followed.bytes, held.bytes, extraBytesAllowed) ||
           exceedsBound(followed.entries, held.entries, extraEntriesAllowed);
}

struct FolderId
{
    dev_t device = 0;
    ino_t inode = 0;
    // clang-tidy takes the 0 of the defaulted comparison for a null pointer.
    auto operator<=>(const FolderId&) const = default; // NOLINT(modernize-use-nullptr)
};

// A file has the same identity under each of its names.
using FileId = FolderId;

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

// Puts the components of `path` ahead of those still to be resolved, in order. A trailing
// slash leaves an empty last component: "file/" names no file.
void prependComponents(std::deque<std::string>& pending, std::string_view path)
{
    std::deque<std::string> components;
    for (;;) {
        const std::size_t slash = path.find('/');
        components.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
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
    // Set when the link leads to a file: its size.
    std::optional<std::uint64_t> fileSize;
};

class TreeCheck
{
public:
    explicit TreeCheck(const std::filesystem::path& root) : rootPath_(root) {}

    TreeReport run()
    {
        Descriptor root(::open(rootPath_.c_str(), folderFlags));
        const auto rootId = root.valid() ? idOf(root.get()) : std::nullopt;
        if (!rootId) {
            report_.problems.push_back({".", "cannot open the extracted folder to check it"});
            return std::move(report_);
        }
        root_ = *rootId;
        if (!walk(std::move(root), [this](Level& level) { return checkFolder(level); })) {
            return std::move(report_);
        }
        report_.followed = followLinks();
        if (report_.followed && followingReadsTooMuch(*report_.followed, report_.held)) {
            refuseAndRemoveLinks();
        }
        return std::move(report_);
    }

private:
    // A link from one folder to another: a subfolder (no link path) or a symbolic link.
    struct Edge
    {
        FolderId to;
        std::string link;
    };

    struct Folder
    {
        enum class Mark
        {
            NotYet,
            OnPath,
            Done,
        };
        std::vector<Edge> edges;
        // What a walk that follows links reads of the folder's entries themselves: a name each,
        // and the data of each file that a name or a link leads to.
        TreeSize own;
        // What it reads below the folder, links followed; set once the folder is Done.
        TreeSize followed;
        Mark mark = Mark::NotYet;
    };

    struct Level
    {
        Descriptor fd;
        FolderId id;
        std::string path;
        std::vector<std::string> subfolders;
        std::size_t next = 0;
    };

    using Entries = std::vector<std::pair<std::string, struct stat>>;

    static std::string childPath(const std::string& folder, const std::string& name)
    {
        return folder.empty() ? name : folder + '/' + name;
    }

    // Depth first, holding a descriptor for the deepest folder only: a folder is left by its
    // own "..", which the walk checks is the folder it came from. Deep trees cannot run the
    // process out of descriptors. `visit` looks at each folder and lists the subfolders to
    // descend into.
    template <typename Visit> bool walk(Descriptor root, Visit visit)
    {
        std::vector<Level> levels;
        levels.push_back({std::move(root), root_, {}, {}, 0});
        if (!visit(levels.back())) {
            return false;
        }
        while (!levels.empty()) {
            Level& top = levels.back();
            if (top.next < top.subfolders.size()) {
                const std::string& name = top.subfolders[top.next++];
                Descriptor child(::openat(top.fd.get(), name.c_str(), folderFlags));
                const auto childId = child.valid() ? idOf(child.get()) : std::nullopt;
                if (!childId) {
                    report_.problems.push_back(
                        {childPath(top.path, name), "cannot open to check it"});
                    return false;
                }
                std::string path = childPath(top.path, name);
                top.fd.reset();
                levels.push_back({std::move(child), *childId, std::move(path), {}, 0});
                if (!visit(levels.back())) {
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
                report_.problems.push_back({donePath, "the tree changed while it was checked"});
                return false;
            }
        }
        return true;
    }

    // The folder's entries as lstat describes them, or nothing when it cannot be read.
    std::optional<Entries> list(const Level& level)
    {
        struct Closer
        {
            void operator()(DIR* dir) const noexcept { ::closedir(dir); }
        };
        Entries entries;
        Descriptor copy(::openat(level.fd.get(), ".", folderFlags));
        std::unique_ptr<DIR, Closer> dir(copy.valid() ? ::fdopendir(copy.get()) : nullptr);
        if (!dir) {
            report_.problems.push_back(
                {level.path.empty() ? "." : level.path, "cannot read the folder to check it"});
            return std::nullopt;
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
                report_.problems.push_back(
                    {childPath(level.path, item->d_name), "cannot be examined to check it"});
                return std::nullopt;
            }
            entries.emplace_back(item->d_name, info);
        }
        return entries;
    }

    // Lists the folder's subfolders, checks its links and counts what it holds.
    bool checkFolder(Level& level)
    {
        const auto entries = list(level);
        if (!entries) {
            return false;
        }
        Folder& folder = folders_[level.id];
        for (const auto& [name, info] : *entries) {
            if (S_ISLNK(info.st_mode)) {
                checkLink(level, name, folder);
            } else if (S_ISDIR(info.st_mode)) {
                level.subfolders.push_back(name);
                folder.edges.push_back({idOf(info), {}});
                folder.own += {0, 1};
                report_.held += {0, 1};
            } else {
                const auto size =
                    S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
                folder.own += {size, 1};
                // A file's data lies on disk once, however many names it has.
                const bool firstName = info.st_nlink < 2 || heldFiles_.insert(idOf(info)).second;
                report_.held += {firstName ? size : 0, 1};
            }
        }
        return true;
    }

    void checkLink(const Level& level, const std::string& name, Folder& folder)
    {
        const std::string path = childPath(level.path, name);
        const Resolution resolution = resolve(level.fd.get(), name);
        std::string_view problem;
        switch (resolution.kind) {
        case Resolution::Kind::Inside:
            report_.held += {0, 1};
            if (resolution.folder) {
                folder.own += {0, 1};
                folder.edges.push_back({*resolution.folder, path});
            } else if (resolution.fileSize) {
                folder.own += {*resolution.fileSize, 1};
            }
            // A link that ends in nothing is passed over by a walk that follows links.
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
            report_.problems.push_back({path, "cannot remove the link"});
        }
        report_.problems.push_back({path, std::string(problem)});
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
                // Nothing resolves below a file, not even "file/" or "file/.": the lookup ends
                // here, inside, and only a file with nothing after it is reached.
                if (pending.empty() && S_ISREG(info.st_mode)) {
                    return {Kind::Inside, std::nullopt, static_cast<std::uint64_t>(info.st_size)};
                }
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
    // cycle goes through a link that leads back to a folder on the current path. Without a
    // cycle the graph is acyclic, and what a walk that follows links reads below a folder is
    // what the folder holds itself and all that its edges lead to: summed once per folder,
    // when everything it leads to is done, it costs a visit of each folder and each edge.
    std::optional<TreeSize> followLinks()
    {
        using Mark = Folder::Mark;
        bool cycle = false;
        std::vector<std::pair<FolderId, std::size_t>> path{{root_, 0}};
        folders_[root_].mark = Mark::OnPath;
        while (!path.empty()) {
            auto& [id, next] = path.back();
            Folder& folder = folders_[id];
            if (next == folder.edges.size()) {
                folder.followed = folder.own;
                for (const Edge& edge : folder.edges) {
                    folder.followed += folders_[edge.to].followed;
                }
                folder.mark = Mark::Done;
                path.pop_back();
                continue;
            }
            const Edge& edge = folder.edges[next++];
            Folder& to = folders_[edge.to];
            if (to.mark == Mark::NotYet) {
                to.mark = Mark::OnPath;
                path.emplace_back(edge.to, 0);
            } else if (to.mark == Mark::OnPath) {
                cycle = true;
                report_.problems.push_back(
                    {edge.link, "symbolic link leads back into a folder that holds it"});
            }
        }
        if (cycle) {
            return std::nullopt;
        }
        return folders_[root_].followed;
    }

    // No single link is at fault, so none can be picked out: what stays is the tree without
    // its symbolic links and with one name for each file, which a walk that follows links
    // reads once. Nothing is lost that the refused archive does not still hold.
    void refuseAndRemoveLinks()
    {
        const TreeSize& followed = *report_.followed;
        report_.problems.push_back(
            {".", "links would make a walk that follows them read " +
                      std::to_string(followed.bytes) + " bytes in " +
                      std::to_string(followed.entries) + " entries from the " +
                      std::to_string(report_.held.bytes) + " bytes in " +
                      std::to_string(report_.held.entries) +
                      " entries extracted; symbolic links and further names of files removed"});
        Descriptor root(::open(rootPath_.c_str(), folderFlags));
        if (!root.valid() || idOf(root.get()) != root_) {
            report_.problems.push_back({".", "the tree changed while it was checked"});
            return;
        }
        std::set<FileId> kept;
        walk(std::move(root), [this, &kept](Level& level) { return removeLinks(level, kept); });
    }

    // Leaves the folder its subfolders and the files whose first name the walk meets here.
    bool removeLinks(Level& level, std::set<FileId>& kept)
    {
        const auto entries = list(level);
        if (!entries) {
            return false;
        }
        for (const auto& [name, info] : *entries) {
            if (S_ISDIR(info.st_mode)) {
                level.subfolders.push_back(name);
            } else if (S_ISLNK(info.st_mode) ||
                       (info.st_nlink > 1 && !kept.insert(idOf(info)).second)) {
                if (::unlinkat(level.fd.get(), name.c_str(), 0) != 0) {
                    report_.problems.push_back(
                        {childPath(level.path, name), "cannot remove the link"});
                }
            }
        }
        return true;
    }

    std::filesystem::path rootPath_;
    FolderId root_;
    std::map<FolderId, Folder> folders_;
    // Files of several names whose data is already counted as held.
    std::set<FileId> heldFiles_;
    TreeReport report_;
};

} // namespace

TreeReport checkExtractedTree(const std::filesystem::path& root)
{
    return TreeCheck(root).run();
}

} // namespace rar
