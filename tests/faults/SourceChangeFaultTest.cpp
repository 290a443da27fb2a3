// Sources that another program changes while their archive converts: swapped for a new download
// of the same name, or still being written to. Only a source that is still the file that was
// converted may go; a changed one stays, as a read-only one does.

#include "FaultScene.h"
#include "RunProgram.h"
#include "Unit1.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

enum class During
{
    Extraction,
    Compression,
};

struct ChangeCase
{
    const char* name;
    During when;
    bool parallel;
};

void PrintTo(const ChangeCase& scenario, std::ostream* out)
{
    *out << scenario.name;
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

class SourceChanges : public FaultScene, public ::testing::WithParamInterface<ChangeCase>
{
protected:
    // The tree that `relativePath` holds now, as the stand-in extracts it.
    TreeListing TreeOf(const QString& relativePath)
    {
        const QString destination = references.filePath(relativePath);
        EXPECT_EQ(rartest::extract((Chosen() + "/" + relativePath).toStdString(),
                                   (destination + "/").toStdString())
                      .exitCode,
                  0);
        return ListTree(destination);
    }

    QTemporaryDir references;
};

// The tool runs to its end, then the change comes, and the tool's exit code is passed on: the
// converter sees a step that succeeded, with the source already changed.
QByteArray ToolThenChange(const char* tool, const QByteArray& change)
{
    return "'" + QByteArray(tool) + "' \"$@\" >/dev/null\nstatus=$?\n" + change + "exit $status\n";
}

TEST_P(SourceChanges, OnlyTheSourceThatWasConvertedIsDeleted)
{
    PutFixture("rar.rar", "replaced.rar");
    PutFixture("rar5_stored.rar", "grown.rar");
    PutFixture("rar5_compressed.rar", "untouched.rar");
    PutFixture("rar5_multiple_files.rar", "replaced.rar.download");
    const QByteArray replacement = Contents(Chosen() + "/replaced.rar.download");
    const QByteArray grown = Contents(Chosen() + "/grown.rar") + "more bytes of a download";
    const TreeListing replacedTree = TreeOf("replaced.rar");
    const TreeListing grownTree = TreeOf("grown.rar");

    // A finished download takes the name by a rename; one under way appends.
    const QByteArray change = "case \"$*\" in\n*/replaced.*) mv -f " +
                              ShellQuoted(Chosen() + "/replaced.rar.download") + " " +
                              ShellQuoted(Chosen() + "/replaced.rar") +
                              " ;;\n*/grown.*) printf %s 'more bytes of a download' >> " +
                              ShellQuoted(Chosen() + "/grown.rar") + " ;;\nesac\n";
    if (GetParam().when == During::Extraction) {
        PutTool("rar.exe", ToolThenChange(VESSARYN_RAR_EXE, change));
    } else {
        PutTool("7z.exe", ToolThenChange(VESSARYN_7ZZ, change));
    }
    Prepare();
    Options options;
    options.parallel = GetParam().parallel;
    Start(options);
    ASSERT_TRUE(WaitForRunEnd());

    const QStringList log = Log();
    SCOPED_TRACE("log:\n" + log.join('\n').toStdString());
    for (const char* name : {"replaced", "grown", "untouched"}) {
        EXPECT_TRUE(log.contains(QStringLiteral("  → 成功：%1.7z").arg(name))) << name;
    }
    EXPECT_FALSE(log.contains(QStringLiteral("  → 已刪除原檔：replaced.rar")));
    EXPECT_FALSE(log.contains(QStringLiteral("  → 已刪除原檔：grown.rar")));
    EXPECT_TRUE(log.contains(QStringLiteral("  → 已刪除原檔：untouched.rar")));
    EXPECT_FALSE(QFile::exists(Chosen() + "/untouched.rar"));

    EXPECT_TRUE(Contents(Chosen() + "/replaced.rar") == replacement) << "the new download";
    EXPECT_TRUE(Contents(Chosen() + "/grown.rar") == grown) << "the download under way";
    // Each 7z holds what the source held when it was converted.
    const auto sevenZipTree = [this](const QString& name) {
        return ListSevenZip(Chosen() + "/" + name, references.filePath(name));
    };
    EXPECT_EQ(sevenZipTree("replaced.7z"), std::optional(replacedTree));
    EXPECT_EQ(sevenZipTree("grown.7z"), std::optional(grownTree));
    ExpectInvariant();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SourceChanges,
    ::testing::Values(ChangeCase{"DuringExtraction", During::Extraction, false},
                      ChangeCase{"DuringCompression", During::Compression, false},
                      ChangeCase{"DuringCompressionInParallel", During::Compression, true}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
