#pragma once

#include <QGLWidget>

// The light of the visualizer: an OpenGL surface that clears its whole area to
// one opaque colour and draws nothing else.
//
// Callers change the colour by writing red, green and blue (each 0..255; no
// range check is made) and then calling repaint(). The colour is kept until the
// next write, also while the surface is hidden.
class FlashScreen : public QGLWidget
{
    Q_OBJECT

public:
    explicit FlashScreen(QWidget *parent);
    ~FlashScreen() override;

    int red;
    int green;
    int blue;

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
};
