#include "Controls.h"

#include "Forms.h"

#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace {
const char* const alignProperty = "vessarynAlign";
}

void SetAlign(QWidget& control, TAlign align)
{
    control.setProperty(alignProperty, static_cast<int>(align));
}

TAlign GetAlign(const QWidget& control)
{
    return static_cast<TAlign>(control.property(alignProperty).toInt());
}

void ArrangeAlignedChildren(QWidget& parent)
{
    QRect free = parent.contentsRect();
    QList<QWidget*> tops;
    QList<QWidget*> bottoms;
    QList<QWidget*> lefts;
    QList<QWidget*> rights;
    QWidget* client = nullptr;
    for (QObject* object : parent.children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child == nullptr || child->isWindow()) {
            continue;
        }
        switch (GetAlign(*child)) {
        case alTop:
            tops << child;
            break;
        case alBottom:
            bottoms << child;
            break;
        case alLeft:
            lefts << child;
            break;
        case alRight:
            rights << child;
            break;
        case alClient:
            client = child;
            break;
        case alNone:
            break;
        }
    }
    // Strips stack in the order of their designed positions, as the window library does.
    auto byTop = [](QWidget* a, QWidget* b) { return a->y() < b->y(); };
    std::stable_sort(tops.begin(), tops.end(), byTop);
    std::stable_sort(bottoms.begin(), bottoms.end(),
                     [&](QWidget* a, QWidget* b) { return byTop(b, a); });
    auto byLeft = [](QWidget* a, QWidget* b) { return a->x() < b->x(); };
    std::stable_sort(lefts.begin(), lefts.end(), byLeft);
    std::stable_sort(rights.begin(), rights.end(),
                     [&](QWidget* a, QWidget* b) { return byLeft(b, a); });

    for (QWidget* w : tops) {
        w->setGeometry(free.left(), free.top(), free.width(), w->height());
        free.setTop(free.top() + w->height());
    }
    for (QWidget* w : bottoms) {
        w->setGeometry(free.left(), free.bottom() + 1 - w->height(), free.width(), w->height());
        free.setBottom(free.bottom() - w->height());
    }
    for (QWidget* w : lefts) {
        w->setGeometry(free.left(), free.top(), w->width(), free.height());
        free.setLeft(free.left() + w->width());
    }
    for (QWidget* w : rights) {
        w->setGeometry(free.right() + 1 - w->width(), free.top(), w->width(), free.height());
        free.setRight(free.right() - w->width());
    }
    if (client != nullptr) {
        client->setGeometry(free);
    }
}

QString TSharedText::Get() const
{
    std::lock_guard lock(mutex);
    return text;
}

void TSharedText::Set(const QString& value)
{
    std::lock_guard lock(mutex);
    text = value;
}

TButton::TButton(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, [this] {
        if (!OnClick) {
            return;
        }
        // A failure in a handler is shown and the message loop goes on, as the window library
        // does; it must not unwind through Qt's event dispatch.
        try {
            OnClick(this);
        } catch (...) {
            Application->HandleException();
        }
    });
}

TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent)
{
    connect(this, &QCheckBox::toggled, this, [this](bool on) { checked = on; });
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, [this](const QString& t) { shared.Set(t); });
}

void TEdit::SetNumbersOnly(bool numbersOnly)
{
    if (numbersOnly) {
        setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    } else {
        setValidator(nullptr);
    }
}

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent)
{
    connect(this, &QComboBox::currentTextChanged, this,
            [this](const QString& t) { shared.Set(t); });
}

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent)
{
    // The window library's bar starts at 0..100 and shows no percentage.
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
}

void TPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    ArrangeAlignedChildren(*this);
}

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    // The log only grows; an undo history would double its memory for nothing.
    setUndoRedoEnabled(false);
    // As the window library's memo: lines wrap at the pane's edge. Paths and command lines
    // often hold no blanks, so a word wider than the pane breaks wherever it must.
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

std::intptr_t TMemo::Perform(std::uint32_t message, std::uintptr_t /*wParam*/,
                             std::intptr_t /*lParam*/)
{
    if (message == EM_SCROLLCARET) {
        ensureCursorVisible();
        // Qt stops a line short of the scroll range's end for a caret on the last line; the
        // window library's memo shows the end, so a log that follows its newest line stays there.
        if (textCursor().block() == document()->lastBlock()) {
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        }
    }
    return 0;
}

int TStrings::Add(const QString& line)
{
    QTextDocument* document = memo.document();
    const bool empty = document->isEmpty();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    if (!empty) {
        cursor.insertBlock();
    }
    cursor.insertText(line);
    memo.setTextCursor(cursor);
    return document->blockCount() - 1;
}

int TStrings::Count() const
{
    const QTextDocument* document = memo.document();
    return document->isEmpty() ? 0 : document->blockCount();
}

QString TStrings::operator[](int index) const
{
    return memo.document()->findBlockByNumber(index).text();
}

QString TStrings::Text() const
{
    QString all;
    for (int i = 0; i < Count(); ++i) {
        all += (*this)[i] + QLatin1Char('\n');
    }
    return all;
}

void TStrings::SetText(const QString& text)
{
    memo.setPlainText(text);
}
