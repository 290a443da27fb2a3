/*
 * Builds a map of what a folder tree holds and compares two such maps. ListTree walks the tree
 * depth first through Walk, keying each entry by its path relative to the root with '/' between
 * levels. ListSevenZip extracts an archive into an emptied scratch folder and lists that folder
 * the same way, so an archive and a source tree can be compared entry by entry. MissingOrChanged
 * reports only the expected entries that the actual listing lacks or holds differently.
 */
#include "TreeListing.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

namespace {

void Walk(const QString& folder, const QString& prefix, QSet<QString>& walking,
          TreeListing& listing)
{
    // The canonical path resolves links, so a link leading back to a folder already being walked
    // is recognised under whatever name it is reached.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // `walking` holds only the folders on the current recursion path; each is removed again on the
    // way out, so two sibling links to the same folder are both walked and neither is reported as
    // a loop.
    walking.insert(canonical);
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString path = prefix + entry.fileName();
        // isDir follows links, so a link to a folder is listed as "dir" and descended into like a
        // real folder.
        if (entry.isDir()) {
            if (walking.contains(entry.canonicalFilePath())) {
                listing[path] = "loop";
                continue;
            }
            listing[path] = "dir";
            Walk(entry.filePath(), path + QLatin1Char('/'), walking, listing);
        } else if (entry.isFile()) {
            QFile file(entry.filePath());
            // A file that cannot be opened still gets its size, with "unreadable" in place of the
            // hash.
            QByteArray digest = "unreadable";
            if (file.open(QIODevice::ReadOnly)) {
                QCryptographicHash hash(QCryptographicHash::Sha256);
                hash.addData(&file);
                digest = hash.result().toHex();
            }
            listing[path] = "file " + QByteArray::number(entry.size()) + " " + digest;
        } else {
            // Anything neither folder nor file, such as a dangling link, a fifo or a socket.
            listing[path] = "other";
        }
    }
    walking.remove(canonical);
}

} // namespace

TreeListing ListTree(const QString& root)
{
    TreeListing listing;
    QSet<QString> walking;
    Walk(root, QString(), walking, listing);
    return listing;
}

std::optional<TreeListing> ListSevenZip(const QString& archive, const QString& scratch)
{
    // Emptied first so that files left by an earlier listing never show up in this one.
    QDir(scratch).removeRecursively();
    QDir().mkpath(scratch);
    // Names are read back as UTF-8 whatever locale the scenario ran the program under.
    const TToolRun sevenZip =
        RunTool(QStringLiteral(VESSARYN_7ZZ),
                {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bd"),
                 QStringLiteral("-o") + scratch, QStringLiteral("--"), archive},
                QString(), {QStringLiteral("LC_ALL=C.UTF-8")});
    // Any nonzero exit gives nothing, even when part of the archive was already extracted.
    if (sevenZip.exitCode != 0) {
        return std::nullopt;
    }
    return ListTree(scratch);
}

QString MissingOrChanged(const TreeListing& expected, const TreeListing& actual)
{
    QStringList lines;
    // Entries present only in `actual` are not reported; when every expected entry matches, the
    // result is an empty string. Example: expected "a" → "dir", actual "a" → "file 3 …" gives the
    // line "changed: a (dir → file 3 …)".
    for (const auto& [path, what] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) {
            lines << QStringLiteral("missing: ") + path;
        } else if (found->second != what) {
            lines << QStringLiteral("changed: ") + path + QStringLiteral(" (") +
                         QString::fromUtf8(what) + QStringLiteral(" → ") +
                         QString::fromUtf8(found->second) + QStringLiteral(")");
        }
    }
    return lines.join(QLatin1Char('\n'));
}
