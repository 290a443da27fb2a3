#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>

// The plain message box: the text (a line feed starts a new line), one OK button, no icon,
// modal; returns when the user has closed it.
void ShowMessage(const QString& text);

enum TFileDialogOption
{
    fdoPickFolders
};

// The folder picker, made and freed around each use.
class TFileOpenDialog
{
public:
    explicit TFileOpenDialog(QWidget* ownerWindow) : owner(ownerWindow) {}
    std::set<TFileDialogOption> Options;
    QString Title;
    // Shows the picker modally; true only when the user confirmed a folder.
    bool Execute();
    QString FileName;

private:
    QWidget* owner;
};

// Every dialog of the program goes through here, so tests can answer and record them.
class TDialogSeam
{
public:
    // Receives the text of every message box instead of showing it.
    using MessageBoxHandler = std::function<void(const QString& text)>;
    // Receives the picker's title and returns the chosen folder, or none for a cancel.
    using FolderPickerHandler = std::function<std::optional<QString>(const QString& title)>;

    static void SetMessageBoxHandler(MessageBoxHandler handler);
    static void SetFolderPickerHandler(FolderPickerHandler handler);
};
