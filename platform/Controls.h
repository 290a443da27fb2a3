#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

using TObject = QObject;
using TNotifyEvent = std::function<void(TObject* sender)>;

// Where a control sits in its parent; the parent lays its aligned children out on every resize.
enum TAlign
{
    alNone,
    alTop,
    alBottom,
    alLeft,
    alRight,
    alClient
};

void SetAlign(QWidget& control, TAlign align);
TAlign GetAlign(const QWidget& control);
// Places the aligned children of `parent` the way the window library does: top and bottom
// strips first, then left and right, and the client control fills what is left.
void ArrangeAlignedChildren(QWidget& parent);

// Text that the UI thread writes and a worker may read while the control is disabled.
class TSharedText
{
public:
    QString Get() const;
    void Set(const QString& text);

private:
    mutable std::mutex mutex;
    QString text;
};

class TLabel : public QLabel
{
public:
    explicit TLabel(QWidget* parent) : QLabel(parent) {}
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }
};

class TButton : public QPushButton
{
public:
    explicit TButton(QWidget* parent);
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }
    TNotifyEvent OnClick;
};

class TCheckBox : public QCheckBox
{
public:
    explicit TCheckBox(QWidget* parent);
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }
    // Safe to read from any thread.
    bool Checked() const { return checked.load(); }
    void SetChecked(bool value) { setChecked(value); }

private:
    std::atomic<bool> checked{false};
};

class TEdit : public QLineEdit
{
public:
    explicit TEdit(QWidget* parent);
    // Safe to read from any thread.
    QString Text() const { return shared.Get(); }
    void SetText(const QString& value) { setText(value); }
    void SetNumbersOnly(bool numbersOnly);

private:
    TSharedText shared;
};

enum TComboBoxStyle
{
    csDropDown,
    csDropDownList
};

class TComboBox : public QComboBox
{
public:
    explicit TComboBox(QWidget* parent);
    // Safe to read from any thread.
    QString Text() const { return shared.Get(); }
    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index) { setCurrentIndex(index); }
    void SetStyle(TComboBoxStyle style) { setEditable(style == csDropDown); }

private:
    TSharedText shared;
};

class TProgressBar : public QProgressBar
{
public:
    explicit TProgressBar(QWidget* parent);
    int Max() const { return maximum(); }
    void SetMax(int value) { setMaximum(value); }
    int Position() const { return value(); }
    void SetPosition(int position) { setValue(position); }
};

class TPanel : public QFrame
{
public:
    explicit TPanel(QWidget* parent) : QFrame(parent) {}

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class TMemo;

// The lines of a memo, as the window library's string list presents them.
class TStrings
{
public:
    explicit TStrings(TMemo& owner) : memo(owner) {}
    // Appends a line and leaves the caret right after it; a selection gives way.
    int Add(const QString& line);
    int Count() const;
    QString operator[](int index) const;
    QString Text() const;
    // Replaces the whole content; a line feed starts a new line.
    void SetText(const QString& text);

private:
    TMemo& memo;
};

constexpr std::uint32_t EM_SCROLLCARET = 0x00B7;

class TMemo : public QPlainTextEdit
{
public:
    explicit TMemo(QWidget* parent);
    TStrings& Lines() { return lines; }
    void Clear() { clear(); }
    // Only the messages the converter sends are understood.
    std::intptr_t Perform(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

private:
    TStrings lines{*this};
};
