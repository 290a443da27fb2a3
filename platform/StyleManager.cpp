/*
 * Maps the two known style names onto Qt's Fusion style with a hand-built light or dark palette.
 * It remembers the last name applied so that ActiveStyleName can report it. Both the style and the
 * palette are set application-wide through QApplication.
 */
#include "StyleManager.h"

#include "Dialogs.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace {

// Stays empty until TrySetStyle succeeds; a failed call leaves both the previous name and the
// previous look in place.
QString activeStyle;

QPalette LightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(240, 240, 240));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(233, 233, 233));
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Button, QColor(225, 225, 225));
    p.setColor(QPalette::ButtonText, Qt::black);
    // The selection colour is the same in both palettes, so highlighted rows look alike in light
    // and dark.
    p.setColor(QPalette::Highlight, QColor(0, 120, 215));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::PlaceholderText, QColor(110, 110, 110));
    // The two-argument setColor calls above set every colour group; these override only the
    // disabled group, so inactive text greys out.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(160, 160, 160));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(160, 160, 160));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(160, 160, 160));
    return p;
}

QPalette DarkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(37, 37, 37));
    p.setColor(QPalette::WindowText, QColor(240, 240, 240));
    p.setColor(QPalette::Base, QColor(58, 58, 58));
    p.setColor(QPalette::AlternateBase, QColor(50, 50, 50));
    p.setColor(QPalette::Text, QColor(240, 240, 240));
    p.setColor(QPalette::Button, QColor(60, 60, 60));
    p.setColor(QPalette::ButtonText, QColor(240, 240, 240));
    p.setColor(QPalette::Highlight, QColor(0, 120, 215));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Fusion outlines boxes a shade darker than the window, so fields stand out by being lighter.
    p.setColor(QPalette::Light, QColor(110, 110, 110));
    p.setColor(QPalette::Midlight, QColor(90, 90, 90));
    p.setColor(QPalette::Mid, QColor(100, 100, 100));
    p.setColor(QPalette::Dark, QColor(20, 20, 20));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 60));
    p.setColor(QPalette::ToolTipText, QColor(240, 240, 240));
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    return p;
}

} // namespace

bool TStyleManager::TrySetStyle(const QString& name, bool showErrorDialog)
{
    QPalette palette;
    if (name == QLatin1String("Windows10")) {
        palette = LightPalette();
    } else if (name == QLatin1String("Windows10 Dark")) {
        palette = DarkPalette();
    } else {
        if (showErrorDialog) {
            // The name is quoted in the message, so an empty name still shows as ''.
            ShowMessage(QStringLiteral("Style '%1' not found.").arg(name));
        }
        return false;
    }
    // The palette is set after the style because switching the application style resets the
    // palette to the initial or system colours.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(palette);
    // The name is recorded only after both calls, so it always matches a look that was actually
    // applied.
    activeStyle = name;
    return true;
}

QString TStyleManager::ActiveStyleName()
{
    return activeStyle;
}
