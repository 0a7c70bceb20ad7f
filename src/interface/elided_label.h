#pragma once

#include <QLabel>
#include <QString>

// A label that shows plain text only (names from a drive may look like
// markup) in one line, elided in the middle when it does not fit, with the
// whole text as its tool tip then. An optional tail (figures after a file
// name) is never elided. text() stays the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Hides QLabel::setText on purpose: every caller goes through here.
    void setText(const QString& text);
    // `head` is elided when needed, `tail` always shown after it.
    void set_text(const QString& head, const QString& tail);

    // What is drawn: the text, or its elided form.
    QString shown_text() const;
    bool is_elided() const { return shown_text() != text(); }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void update_tool_tip();

    QString head_;
    QString tail_;
};
