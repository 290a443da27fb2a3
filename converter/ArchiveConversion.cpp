#include "Directory.h"
#include "Files.h"
#include "NativeName.h"
#include "OutputFileLock.h"
#include "Path.h"
#include "SysUtils.h"
#include "Threading.h"
#include "ToolCommandLines.h"
#include "Unit1.h"

#include <atomic>
#include <optional>

namespace {

void Increment(std::int32_t& counter)
{
    std::atomic_ref<std::int32_t>(counter).fetch_add(1);
}

std::int32_t Read(std::int32_t& counter)
{
    return std::atomic_ref<std::int32_t>(counter).load();
}

// A failed removal is tried once more, and only while the folder is still there.
void GuardedRemoval(const QString& folder)
{
    try {
        TDirectory::Delete(folder, true);
    } catch (...) {
        if (TDirectory::Exists(folder)) {
            TDirectory::Delete(folder, true);
        }
    }
}

// One name may take at most 255 bytes, and an archive's own name may take all of them; the
// base name in the temporary folder's name then gives way, since that folder only lives for
// the conversion, so that a long name still converts.
QString TemporaryFolderName(QString baseName, const QString& suffix)
{
    constexpr qsizetype longestName = 255;
    const QString prefix = QStringLiteral("__temp_convert_");
    while (!baseName.isEmpty() &&
           EncodeNativeName(prefix + baseName + suffix).size() > longestName) {
        // A byte that is not UTF-8 stands alone as a lone low surrogate; only a pair is one
        // character.
        const bool pair = baseName.size() >= 2 && baseName.back().isLowSurrogate() &&
                          baseName.at(baseName.size() - 2).isHighSurrogate();
        baseName.chop(pair ? 2 : 1);
    }
    return prefix + baseName + suffix;
}

} // namespace

void TForm1::ConvertArchive(const QString& archivePath, const QString& rootFolder,
                            std::int32_t& successCount, std::int32_t& processedCount)
{
    if (stopRequested.load()) {
        return;
    }

    const QString baseName = TPath::GetFileNameWithoutExtension(archivePath);
    QString relativeFolder;
    const QString archiveFolder = TPath::GetDirectoryName(archivePath);
    if (archiveFolder.length() > rootFolder.length()) {
        relativeFolder = archiveFolder.mid(rootFolder.length());
    }
    if (!relativeFolder.isEmpty() && relativeFolder.front() == QLatin1Char('/')) {
        relativeFolder.remove(0, 1);
    }
    const QString outputFolder =
        relativeFolder.isEmpty() ? rootFolder : TPath::Combine(rootFolder, relativeFolder);
    const QString outputFile = TPath::Combine(outputFolder, baseName + ".7z");
    const QString tempFolder = TPath::Combine(
        rootFolder, TemporaryFolderName(baseName, "_" + IntToStr(GetCurrentThreadId()) + "_" +
                                                      IntToStr(Random(99999))));
    const QString archiveName = TPath::GetFileName(archivePath);

    AddLog(QStringLiteral("開始處理：") + archivePath.mid(rootFolder.length()));

    const auto progress = [this, &processedCount] {
        ProgressBar1->SetPosition(Read(processedCount));
    };
    const auto progressAndStatus = [this, &processedCount] {
        ProgressBar1->SetPosition(Read(processedCount));
        lblStatus->SetCaption("已處理 " + IntToStr(Read(processedCount)) + " 個檔案");
    };
    // A tool that failed or was stopped ends the archive here, counted but not converted.
    const auto endFailedStep = [&](const QString& failureLine) {
        AddLog((stopRequested.load() ? QStringLiteral("  → 使用者已中斷：") : failureLine) +
               archiveName);
        GuardedRemoval(tempFolder);
        Increment(processedCount);
        TThread::Synchronize(nullptr, progress);
    };

    try {
        if (TDirectory::Exists(tempFolder)) {
            GuardedRemoval(tempFolder);
        }
        TDirectory::CreateDirectory(tempFolder);

        // Taken before the extraction reads the source: only that file, as it was then, is what
        // the 7z will hold. A new download that takes its name, or one still being written to,
        // is another file and stays.
        const std::optional<TFileIdentity> converted = GetFileIdentity(archivePath);
        if (!RunHiddenProcess(ExtractionCommandLine(archivePath, tempFolder)) ||
            stopRequested.load()) {
            endFailedStep(QStringLiteral("  → 解壓縮失敗："));
            return;
        }

        bool compressed = false;
        // A 7z that was there before this compression holds entries of its own: it is merged
        // into, and it need not hold all of this archive's tree, so the source stays.
        bool outputExisted = false;
        {
            const QString level = compress_level->Text();
            const TOutputFileLock outputLock(outputFile);
            outputExisted = FileExists(outputFile, false);
            compressed = RunHiddenProcess(
                CompressionCommandLine(level, outputFile, tempFolder, outputExisted));
        }
        if (!compressed || stopRequested.load()) {
            endFailedStep(QStringLiteral("  → 壓縮失敗："));
            return;
        }

        GuardedRemoval(tempFolder);
        AddLog(QStringLiteral("  → 已刪除暫存資料夾：") + TPath::GetFileName(tempFolder));

        if (chkDeleteOriginal->Checked() && !stopRequested.load()) {
            if (outputExisted) {
                AddLog(QStringLiteral("  → 保留原檔（.7z 原已存在）：") + archiveName);
            } else if (converted && DeleteFile(archivePath, *converted)) {
                AddLog(QStringLiteral("  → 已刪除原檔：") + archiveName);
            }
        }
        if (!stopRequested.load()) {
            AddLog(QStringLiteral("  → 成功：") + TPath::GetFileName(outputFile));
            Increment(successCount);
        }
    } catch (const Exception& failure) {
        AddLog(QStringLiteral("  → 發生例外：") + failure.Message);
        try {
            TDirectory::Delete(tempFolder, true);
        } catch (...) {
            // One attempt only after such a failure; what stays is not this archive's to report.
        }
    } catch (...) {
        AddLog(QStringLiteral("  → 發生未知例外：") + archiveName);
        GuardedRemoval(tempFolder);
    }

    Increment(processedCount);
    TThread::Synchronize(nullptr, progressAndStatus);
}
