/*
 * Sends every message box and folder picker through handlers that tests may install, and falls
 * back to Qt's own dialogs when none is set. One mutex guards both handler slots. Each dialog
 * copies its handler under the lock and calls it after the lock is released, so a handler may
 * install handlers itself without deadlocking.
 */
#include "Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <mutex>

namespace {

struct Handlers
{
    std::mutex mutex;
    TDialogSeam::MessageBoxHandler messageBox;
    TDialogSeam::FolderPickerHandler folderPicker;
};

Handlers& Seam()
{
    // A function-local static is built on first use, and that first construction is thread-safe.
    static Handlers handlers;
    return handlers;
}

} // namespace

void TDialogSeam::SetMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard lock(Seam().mutex);
    Seam().messageBox = std::move(handler);
}

void TDialogSeam::SetFolderPickerHandler(FolderPickerHandler handler)
{
    std::lock_guard lock(Seam().mutex);
    Seam().folderPicker = std::move(handler);
}

void ShowMessage(const QString& text)
{
    TDialogSeam::MessageBoxHandler handler;
    {
        std::lock_guard lock(Seam().mutex);
        handler = Seam().messageBox;
    }
    if (handler) {
        handler(text);
        return;
    }
    QMessageBox box;
    box.setIcon(QMessageBox::NoIcon);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

bool TFileOpenDialog::Execute()
{
    TDialogSeam::FolderPickerHandler handler;
    {
        std::lock_guard lock(Seam().mutex);
        handler = Seam().folderPicker;
    }
    std::optional<QString> chosen;
    if (handler) {
        chosen = handler(Title);
    } else {
        // Qt's picker returns an empty string on cancel, so an empty result counts as no choice.
        const QString folder = QFileDialog::getExistingDirectory(owner, Title);
        if (!folder.isEmpty()) {
            chosen = folder;
        }
    }
    if (!chosen) {
        return false;
    }
    // FileName changes only on a confirmed choice; a cancel leaves its old value.
    FileName = *chosen;
    return true;
}
