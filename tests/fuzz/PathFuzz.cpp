// The path functions the conversion builds its names with: no crash on any text, and the
// relations the conversion relies on hold.
#include "FuzzInput.h"
#include "Path.h"

#include <cstdlib>

namespace {

// Aborting makes the fuzzer record the input as a crash.
void Check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QStringList texts = TextsFromBytes(data, size);
    // value() gives an empty string when the input held fewer texts.
    const QString path = texts.value(0);
    const QString other = texts.value(1);

    const QString name = TPath::GetFileName(path);
    Check(!name.contains(QLatin1Char('/')));
    Check(path.endsWith(name));
    Check(name.startsWith(TPath::GetFileNameWithoutExtension(path)));
    const QString folder = TPath::GetDirectoryName(path);
    Check(path.startsWith(folder));
    // The folder must be shorter than the path, unless it is empty or the root "/".
    Check(folder.length() < path.length() || folder.isEmpty() || folder == QLatin1String("/"));

    try {
        const QString joined = TPath::Combine(path, other);
        // Reached only when Combine did not throw, so illegal characters in either part must
        // always make it throw.
        Check(!TPath::HasIllegalChars(path) && !TPath::HasIllegalChars(other));
        // The prefix and suffix relations are checked only for two non-empty parts where `other`
        // is relative.
        if (!path.isEmpty() && !other.isEmpty() && !other.startsWith(QLatin1Char('/'))) {
            Check(joined.startsWith(path) && joined.endsWith(other));
            if (!other.contains(QLatin1Char('/'))) {
                Check(TPath::GetFileName(joined) == other);
            }
        }
    } catch (const EArgumentException&) {
        Check(TPath::HasIllegalChars(path) || TPath::HasIllegalChars(other));
    }
    return 0;
}
