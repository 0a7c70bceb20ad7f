#pragma once

#include <QLabel>
#include <QString>

// A label that shows plain text only (names from a drive may look like
// markup) in one line, elided in the middle when it does not fit, with the
// whole text as its tool tip then. A row may have three parts: a lead (a
// state word such as "Проверка: ") and a tail (figures after a file name)
// that are always shown, and the name between them, which is what gets
// elided. text() stays the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Hides QLabel::setText on purpose: every caller goes through here.
    void setText(const QString& text);
    // `head` is elided when needed, `tail` always shown after it.
    void set_text(const QString& head, const QString& tail);
    // `lead` and `tail` always shown, `name` between them elided when needed.
    void set_parts(const QString& lead, const QString& name, const QString& tail);

    // The parts as last set (control characters escaped).
    const QString& lead() const { return lead_; }
    const QString& name() const { return name_; }
    const QString& tail() const { return tail_; }

    // What is drawn: the text, or its elided form.
    QString shown_text() const;
    bool is_elided() const { return shown_text() != text(); }

    QSize minimumSizeHint() const override;
    // The width of the contents that shows the lead and the tail whole and
    // at least the start and end of the name.
    int needed_width() const;
    // Where even that does not fit, the whole text wraps onto more lines
    // (the owner gives the label their height).
    bool is_wrapped() const;
    int wrapped_height(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void update_tool_tip();

    QString lead_;
    QString name_;
    QString tail_;
};
