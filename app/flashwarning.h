#pragma once

#include <QDialog>

class QPushButton;
class QVBoxLayout;

// The warning before the first session with the light: what the light does,
// who must not look at it, and how to leave it; then a choice. "Sound only"
// is the default button and what Escape and closing the window choose: the
// dialog ends rejected. "Show the light" ends it accepted. The dialog only
// asks; the caller acts on the answer and keeps the consent (LightConsent).
class FlashWarning : public QDialog
{
    Q_OBJECT

public:
    explicit FlashWarning(QWidget *parent = nullptr);

    // Adds a paragraph above the buttons, read by screen readers too: that
    // the answer will not be kept (notice, without a full stop).
    void addNotice(const QString &notice);

    QPushButton *soundOnlyButton() const { return soundOnly; }
    QPushButton *showLightButton() const { return showLight; }

private:
    QPushButton *soundOnly;
    QPushButton *showLight;
    QVBoxLayout *texts;
};
