#include "shell/MainWindow.h"

#include "analysis/Entropy.h"
#include "shell/ControlHelpers.h"
#include "shell/Fonts.h"
#include "shell/WindowPlacement.h"

#include <QApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>

#include <string_view>

namespace quillon {

namespace {

// The pane takes no input and so cannot be scrolled: a face wider or taller than the one the
// pane was sized for is made smaller until a full dump of 256 bytes fits without scroll bars.
QFont FontFittingPane(QFont font, const QTextEdit& pane)
{
    const QString line = QStringLiteral("000000F0   ") + QStringLiteral("FF ").repeated(16) +
                         QChar(u'\t') + QString(16, QChar(u'W'));
    QStringList lines;
    for (int i = 0; i < 16; ++i)
        lines.append(line);
    const QString sample = lines.join(QChar(u'\n'));
    const QSize room = pane.size() - QSize(2 * pane.frameWidth(), 2 * pane.frameWidth());
    int pixels = QFontInfo(font).pixelSize();
    font.setPixelSize(pixels);
    for (;;) {
        QTextDocument document;
        document.setDefaultFont(font);
        document.setDefaultTextOption(pane.document()->defaultTextOption());
        document.setDocumentMargin(pane.document()->documentMargin());
        document.setPlainText(sample);
        const QSizeF needed = document.size();
        if ((needed.width() <= room.width() && needed.height() <= room.height()) || pixels <= 8)
            return font;
        font.setPixelSize(--pixels);
    }
}

// The pixels in which a field shows its text whole: inside its frame and text margins, less the
// 2 pixels QLineEdit keeps clear on each side of the text and the cursor's pixel after it.
int TextRoomOf(const QLineEdit& field)
{
    const int frame = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &field);
    const QMargins margins = field.textMargins();
    return field.width() - 2 * frame - margins.left() - margins.right() - 2 * 2 - 1;
}

// Lowercase hexadecimal digests of this many digits, each all one digit: whatever the face, the
// widest digest of that length is among them.
QStringList WidestDigestsOf(int digits)
{
    QStringList digests;
    for (const char digit : std::string_view("0123456789abcdef"))
        digests.append(QString(digits, QLatin1Char(digit)));
    return digests;
}

QPushButton* AddButton(QWidget* window, const char* name, const QString& text, const QRect& box)
{
    auto* button = new QPushButton(text, window);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(box);
    return button;
}

QLabel* AddLabel(QWidget* window, const char* name, const QString& text, const QRect& box)
{
    auto* label = new QLabel(window);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText); // shows '&' and '<' as they are
    label->setText(text);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setFocusPolicy(Qt::NoFocus);
    label->setGeometry(box);
    return label;
}

// Captions are terse ("VT", "SHA1"); the name a screen reader speaks says what the field holds.
QLineEdit* AddField(QWidget* window, const char* name, QLabel* caption, const QString& spokenName,
                    const QRect& box)
{
    auto* field = new QLineEdit(window);
    field->setObjectName(QLatin1String(name));
    field->setAccessibleName(spokenName);
    SetCaptionBuddy(caption, field);
    field->setReadOnly(true);
    field->setFrame(true);
    // Drops anywhere on the window go to the window, fields included.
    field->setAcceptDrops(false);
    field->setGeometry(box); // its font comes from FitFields, once all fields are made
    return field;
}

} // namespace

MainWindow::MainWindow(LookupEndpoints endpoints, ReportLookup lookup)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_endpoints(std::move(endpoints)),
      m_lookup(lookup ? std::move(lookup) : ReportLookup(RunLookup))
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Quillon 1.21c"));
    // A fixed size also tells the window manager that the frame cannot be dragged to resize.
    setFixedSize(ClientWidth, CollapsedHeight);
    setAttribute(
        Qt::WA_AlwaysShowToolTips); // the tooltip also shows while another window is active
    setAcceptDrops(true);
    setFocusPolicy(Qt::NoFocus);

    // The button face by role, not by a colour taken now, so that it follows a change of the
    // desktop's theme together with the captions' text colour.
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    BuildControls();
    ConnectActions();
}

void MainWindow::BuildControls()
{
    // Creation order is the Tab order.
    m_hexToggleButton = AddButton(this, "HexToggleButton", QStringLiteral("Hex preview >>"),
                                  QRect(490, 30, 90, 22));
    m_hexToggleButton->setToolTip(QStringLiteral("Hex view of the first 256 bytes"));
    // Spoken names: the captions' arrows mean nothing read aloud, and three buttons say "Copy".
    m_hexToggleButton->setAccessibleName(QStringLiteral("Show hex preview"));
    m_copyMd5Button =
        AddButton(this, "CopyMd5Button", QStringLiteral("Copy"), QRect(490, 60, 90, 22));
    m_copyMd5Button->setAccessibleName(QStringLiteral("Copy MD5"));
    m_copySha1Button =
        AddButton(this, "CopySha1Button", QStringLiteral("Copy"), QRect(490, 90, 90, 22));
    m_copySha1Button->setAccessibleName(QStringLiteral("Copy SHA-1"));
    m_copySha256Button =
        AddButton(this, "CopySha256Button", QStringLiteral("Copy"), QRect(490, 120, 90, 22));
    m_copySha256Button->setAccessibleName(QStringLiteral("Copy SHA-256"));
    m_getStatusButton =
        AddButton(this, "GetStatusButton", QStringLiteral("Get status"), QRect(490, 180, 90, 22));
    m_getStatusButton->setEnabled(false);
    FitButtonCaptions();

    m_hexPane = new QTextEdit(this);
    m_hexPane->setObjectName(QStringLiteral("HexPane"));
    m_hexPane->setAccessibleName(QStringLiteral("Hex preview"));
    m_hexPane->setReadOnly(true);
    m_hexPane->setAcceptRichText(false);
    m_hexPane->setAcceptDrops(false);
    m_hexPane->setUndoRedoEnabled(false);
    m_hexPane->setLineWrapMode(QTextEdit::NoWrap);
    m_hexPane->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_hexPane->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_hexPane->setGeometry(15, 240, 565, 252);
    // Half an inch: it puts the text column of a full line inside the pane.
    m_hexPane->setTabStopDistance(m_hexPane->logicalDpiX() / 2.0);
    m_hexPane->setFont(FontFittingPane(HexPaneFont(), *m_hexPane));
    m_hexPane->setEnabled(false);
    m_hexPane->setPlainText(QStringLiteral("Hex header preview pane"));
    m_hexPane->hide(); // out of sight until the window is expanded

    QList<QLabel*> labels;
    labels << AddLabel(this, "FileLabel", QStringLiteral("File"), QRect(20, 34, 40, 25));
    m_fileField =
        AddField(this, "FileField", labels.back(), QStringLiteral("File"), QRect(70, 30, 399, 22));
    SetFieldText(m_fileField, QStringLiteral("Just drag a file here."));
    labels << AddLabel(this, "Md5Label", QStringLiteral("MD5"), QRect(20, 64, 40, 25));
    m_md5Field =
        AddField(this, "Md5Field", labels.back(), QStringLiteral("MD5"), QRect(70, 60, 399, 22));
    labels << AddLabel(this, "Sha1Label", QStringLiteral("SHA1"), QRect(20, 94, 40, 25));
    m_sha1Field =
        AddField(this, "Sha1Field", labels.back(), QStringLiteral("SHA-1"), QRect(70, 90, 399, 22));
    labels << AddLabel(this, "Sha256Label", QStringLiteral("SHA256"), QRect(20, 124, 40, 25));
    m_sha256Field = AddField(this, "Sha256Field", labels.back(), QStringLiteral("SHA-256"),
                             QRect(70, 120, 399, 22));
    labels << AddLabel(this, "EntropyLabel", QStringLiteral("Entropy (est)"),
                       QRect(240, 154, 70, 25));
    m_entropyField = AddField(this, "EntropyField", labels.back(), QStringLiteral("Entropy"),
                              QRect(320, 150, 149, 22));
    labels << AddLabel(this, "SizeLabel", QStringLiteral("Size"), QRect(20, 154, 40, 25));
    m_sizeField =
        AddField(this, "SizeField", labels.back(), QStringLiteral("Size"), QRect(70, 150, 110, 22));
    labels << AddLabel(this, "ReportLabel", QStringLiteral("VT"), QRect(20, 184, 40, 25));
    m_reportField = AddField(this, "ReportField", labels.back(), QStringLiteral("Report"),
                             QRect(70, 180, 399, 22));

    FitCaptions(labels);
    FitFields();

    SetFieldBackground(m_md5Field, NoMatchColour);
    SetFieldBackground(m_sha1Field, NoMatchColour);
    SetFieldBackground(m_sha256Field, NoMatchColour);
}

void MainWindow::FitButtonCaptions()
{
    // The buttons keep the desktop's font, but a desktop font larger than their fixed sizes leave
    // room for would cut their captions; then all five take the largest size at which each fits.
    const QList<QPushButton*> buttons{m_hexToggleButton, m_copyMd5Button, m_copySha1Button,
                                      m_copySha256Button, m_getStatusButton};
    QStringList captions{QStringLiteral("Hex preview <<")};
    for (const QPushButton* button : buttons)
        captions.append(button->text());
    const int frame =
        style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_hexToggleButton);
    const int room = m_hexToggleButton->width() - 2 * (frame + 3);
    const QFont font = FontFittingWidth(QApplication::font(m_hexToggleButton), captions, room);
    if (font == QApplication::font(m_hexToggleButton))
        return;
    for (QPushButton* button : buttons)
        button->setFont(font);
}

void MainWindow::FitCaptions(const QList<QLabel*>& labels)
{
    // One size for all seven captions: the caption font, or a smaller size where the fallback
    // face is too wide for a label's box (a clipped "SHA256" is worse than a smaller one).
    QFont font = CaptionFont();
    for (const QLabel* label : labels)
        font = FontFittingWidth(font, {label->text()}, label->width());
    for (QLabel* label : labels)
        label->setFont(font);
}

void MainWindow::FitFields()
{
    // One font for the seven fields, in which the longest value of each shows whole in its fixed
    // box: a digest is compared by eye to the end. The caption font fits as it is where it is
    // the design's narrow face; a wider fallback face gives way to its family's narrower width
    // or a smaller size, whichever keeps the text larger. A path may still be cut.
    const QList<TextRoom> rooms{
        {{m_fileField->text()}, TextRoomOf(*m_fileField)},
        {WidestDigestsOf(32), TextRoomOf(*m_md5Field)},
        {WidestDigestsOf(40), TextRoomOf(*m_sha1Field)},
        {WidestDigestsOf(64), TextRoomOf(*m_sha256Field)},
        {{EntropyText(8.0)}, TextRoomOf(*m_entropyField)},
        {{SizeText(SizeCeiling - 1)}, TextRoomOf(*m_sizeField)},
        // A summary of a real answer at its longest, with two-digit positives.
        {{QStringLiteral("total: 67 / positives: 12  (LastScan: 2018-07-30 09:15:02)")},
         TextRoomOf(*m_reportField)},
    };
    const QFont font = FontFittingRooms(CaptionFont(), rooms);
    for (QLineEdit* field : {m_fileField, m_md5Field, m_sha1Field, m_sha256Field, m_entropyField,
                             m_sizeField, m_reportField})
        field->setFont(font);
}

void MainWindow::ShowCentred()
{
    // The frame is the window manager's: its size is known here only where the platform
    // reports it before the window is mapped; otherwise the client size stands in for it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(CentredTopLeft(screen->geometry(), frameGeometry().size()));
    m_centringPending = true;
    // The window itself holds the focus, so that no control has it until the user moves it.
    setFocus(Qt::OtherFocusReason);
    show();
    activateWindow();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // A window manager reports its frame only once it has framed the window: centre once more
    // then, by the real outer size. Without a frame there is nothing to correct.
    if (!m_centringPending || frameGeometry().size() == size())
        return;
    m_centringPending = false;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QPoint centred = CentredTopLeft(screen->geometry(), frameGeometry().size());
        if (centred != pos())
            move(centred);
    }
}

} // namespace quillon
