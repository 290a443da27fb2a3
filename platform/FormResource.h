#pragma once

#include "Controls.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The stored description a form is built from: one entry per control, in creation order.
enum class TControlClass
{
    Label,
    Edit,
    Button,
    CheckBox,
    ComboBox,
    ProgressBar,
    Panel,
    Memo
};

struct TFontDescription
{
    QString name;
    int height = 0; // negative: the character height in pixels, as the window library stores it
    bool bold = false;
    QColor color = Qt::black;
    bool windowTextColor = true; // follow the style's text colour rather than `color`
};

struct TControlDescription
{
    QString name;
    TControlClass kind = TControlClass::Label;
    QString parent; // empty: the form itself
    TAlign align = alNone;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int tabOrder = -1;                    // -1: not a tab stop
    std::optional<TFontDescription> font; // none: the parent's font
    QString caption;                      // caption, text or memo content
    QString hint;
    bool enabled = true;
    bool bevelNone = false;
    bool parentBackground = true;
    // Edits and combo boxes.
    bool numbersOnly = false;
    Qt::Alignment alignment = Qt::AlignLeft;
    bool readOnly = false;
    bool verticalScrollBarOnly = false;
    QStringList items;
    int itemIndex = -1;
    int dropDownCount = 8;
    QString textHint;
    bool dropDownList = false;
    QString onClick; // name of the published handler
};

struct TFormDescription
{
    QString caption;
    int left = 0;
    int top = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    TFontDescription font;
    bool showHint = false;
    // The window's own icon: one image per size, the desktop picks the one it needs.
    QStringList icon;
    QString onCreate;
    std::vector<TControlDescription> controls;
};
