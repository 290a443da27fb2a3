#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>

// What a tree holds, as 7-Zip packs it: relative path → "dir" or "file <size> <sha256>". Links
// are followed, as 7-Zip follows them; a link back into a folder being walked is listed as "loop".
using TreeListing = std::map<QString, QByteArray>;

TreeListing ListTree(const QString& root);

// The tree held by a 7z, extracted by 7-Zip into `scratch`; nothing when 7-Zip cannot read it.
std::optional<TreeListing> ListSevenZip(const QString& archive, const QString& scratch);

// The entries of `expected` that `actual` lacks or holds with other contents, one a line.
QString MissingOrChanged(const TreeListing& expected, const TreeListing& actual);
