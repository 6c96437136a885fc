#pragma once

#include <QDialog>

class Ui_SessionScreen;

// The visualizer window: a black dialog, meant to be shown full screen, with
// one centred line of white countdown text above a FlashScreen that fills the
// rest. Escape hides it through QDialog's own key handling (reject()).
//
// A hidden dialog keeps the last colour and text it was given and shows them
// when it is shown again.
class SessionScreen : public QDialog
{
    Q_OBJECT

public:
    explicit SessionScreen(QWidget *parent = nullptr);
    ~SessionScreen() override;

    // Stores the colour (each component 0..255, passed on unchanged) into the
    // surface and repaints it at once: when the dialog is shown, the new colour
    // has been painted by the time this returns. While hidden, only stores it.
    void setColor(int red, int green, int blue);

    // Sets the countdown line to text, a zero-terminated Latin-1 string (never
    // null).
    void setTimer(const char *text);

    // Showing the dialog again also shows the light's own native window
    // again, once the dialog's is up: on Wayland the light is a subsurface of
    // the dialog's surface, which hiding destroyed, and a child left shown
    // through the hide is never attached to the new one (the light stayed
    // dark).
    void setVisible(bool visible) override;

private:
    Ui_SessionScreen *form;
};
