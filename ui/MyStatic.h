#pragma once

// The preview area: a sunken frame that paints its picture 1:1 at the top-left
// corner of its contents, neither scaled nor centred. A picture whose device
// pixel ratio matches the screen's lands pixel for pixel on it. Without a
// picture it shows a short text instead ("Preparing the Earth..." while the
// first preview is drawn), so an empty area never looks broken.

#include <QFrame>
#include <QImage>

class CMyStatic : public QFrame {
public:
    explicit CMyStatic(QWidget* parent = nullptr);

    // Shows `picture` from now on and returns the one shown before (null when
    // there was none).
    QImage SetPicture(QImage picture);
    const QImage& Picture() const { return m_picture; }

    // The size a picture must have, in device pixels, to fill the contents.
    QSize PictureSize() const;

    // The text shown, centred, while there is no picture.
    void SetPlaceholder(const QString& text);
    const QString& Placeholder() const { return m_placeholder; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
    QString m_placeholder;
};
