// Making the window's controls: each has its design name and a fixed place.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

#include <utility>

namespace kelvara {

// A font of `family` sized in pixels, as the window's layout is.
inline QFont pixelFont(const QString& family, int pixels, bool bold = false)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// A control of type T made with `args` on `parent`, named and placed.
template <typename T, typename... Args>
T* placeControl(QWidget* parent, const char* name, QRect place, Args&&... args)
{
    auto* control = new T(std::forward<Args>(args)..., parent);
    control->setObjectName(QLatin1StringView(name));
    control->setGeometry(place);
    return control;
}

} // namespace kelvara
