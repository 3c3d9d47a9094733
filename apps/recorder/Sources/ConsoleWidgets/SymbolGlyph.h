// SymbolGlyph.h: the few symbol images the console's pages show, drawn as line art in one colour
// (a desktop has no shared symbol font to take them from): "menubar.rectangle", a window whose top
// band is filled, and "arrow.right". The glyph fills a square as wide as its point size, with
// strokes of a medium weight (a tenth of the size, at least 1 px). Main thread.
#pragma once

#include <QColor>
#include <QWidget>

namespace orvalen::console {

class SymbolGlyph : public QWidget {
    Q_OBJECT

public:
    enum class Symbol { trayRectangle, arrowRight };

    SymbolGlyph(Symbol symbol, int sizePx, const QColor& color, QWidget* parent = nullptr);

    Symbol symbol() const { return symbol_; }
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol symbol_;
    QColor color_;
};

}  // namespace orvalen::console
